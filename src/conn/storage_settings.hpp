#pragma once
// What an "s3", "ftp" or "webdav" connection hands the object-storage layer. Values the
// record leaves empty are not set, so the layer's defaults apply.
#include <string>
#include <variant>

#include "base/result.hpp"
#include "conn/connection.hpp"
#include "storage/settings.hpp"

namespace conn {

using StorageSettings = std::variant<storage::S3Settings, storage::FtpSettings, storage::WebdavSettings>;

// Failure: "Unknown connection type: <kind>" (kinds compare exactly), or for FTP
// "<host>: not a valid host name" before any address is formed.
[[nodiscard]] Result<StorageSettings> storage_settings(const Connection& c, std::string secret);

}  // namespace conn
