#pragma once
// Opening a saved connection: the cached Backend, or a new one from the saved record and
// its secret, stored in the Registry before it is answered. A failed attempt stores
// nothing, so the next command tries again.
#include <string_view>

#include "base/result.hpp"
#include "conn/backend.hpp"
#include "conn/connection.hpp"
#include "conn/registry.hpp"
#include "ipc/app.hpp"
#include "platform/secrets.hpp"

namespace conn {

inline constexpr std::string_view kSftpUnavailable = "SFTP connections are not available in this build";

// Blocks on the disk, the secret store and the network: run it on the blocking pool.
// Failure: "No connection named <id>", "Unknown connection type: <kind>", the SFTP
// refusal, or the object-storage layer's message unchanged.
[[nodiscard]] Result<Backend> backend(ipc::App& app, Registry& reg, std::string_view id);

// The object-storage client of an "s3", "ftp" or "webdav" record, its secret read first.
[[nodiscard]] Result<storage::Shared> build(const Connection& c, platform::Secrets* secrets);

}  // namespace conn
