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
#include "remote/place.hpp"
#include "sftp/session.hpp"

namespace conn {

// Blocks on the disk, the secret store and the network: run it on the blocking pool.
// Failure: "No connection named <id>", "Unknown connection type: <kind>", the SFTP
// refusal, or the object-storage layer's message unchanged.
[[nodiscard]] Result<Backend> backend(const Context& ctx, Registry& reg, std::string_view id);

// A new SFTP session for an "sftp" record with its secret (empty when none is stored),
// with the record's start folder as its root. First-use host keys, when the record
// trusts new hosts, are kept in known_hosts in the app config dir. Blocks on the network.
// The session behind a place open_sftp made (the module's own objects, which only the
// module can look into); none for any other place, or when the module cannot be opened.
[[nodiscard]] sftp::Shared sftp_session(const remote::Place& place);

// All three open the remote places module on first use (conn/remote_module.hpp); its failure
// is their failure.
[[nodiscard]] Result<Backend> open_sftp(const Connection& c, std::string secret);

// The object-storage place of an "s3", "ftp" or "webdav" record, its secret read first.
[[nodiscard]] Result<Backend> open_storage(const Connection& c, platform::Secrets* secrets);

}  // namespace conn
