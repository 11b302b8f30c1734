#pragma once
// Opening a saved connection: the cached Backend, or a new one from the saved record and
// its secret, stored in the Registry before it is answered. A failed attempt stores
// nothing, so the next command tries again.
#include <string_view>

#include "base/result.hpp"
#include "conn/backend.hpp"
#include "conn/connection.hpp"
#include "conn/context.hpp"
#include "conn/registry.hpp"
#include "platform/secrets.hpp"

namespace conn {

// Blocks on the disk, the secret store and the network: run it on the blocking pool.
// Failure: "No connection named <id>", "Unknown connection type: <kind>", the SFTP
// refusal, or the object-storage layer's message unchanged.
[[nodiscard]] Result<Backend> backend(const Context& ctx, Registry& reg, std::string_view id);

// A new SFTP session for an "sftp" record with its secret (empty when none is stored),
// with the record's start folder as its root. First-use host keys, when the record
// trusts new hosts, are kept in known_hosts in the app config dir. Blocks on the network.
[[nodiscard]] Result<Backend> open_sftp(const Connection& c, std::string secret);

// The object-storage client of an "s3", "ftp" or "webdav" record, its secret read first.
[[nodiscard]] Result<storage::Shared> build(const Connection& c, platform::Secrets* secrets);

}  // namespace conn
