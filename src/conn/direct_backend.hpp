#pragma once
// A client or session made in this process, without the remote places module, as a
// Backend: for programs that link the protocols themselves (the suites' servers and
// recording sessions).
#include <string>

#include "conn/backend.hpp"
#include "sftp/session.hpp"
#include "storage/client.hpp"

namespace conn {

// An object-storage client (S3-compatible storage, FTP over TLS, WebDAV) as a Backend.
[[nodiscard]] Backend storage_backend(storage::Shared client);

// An SFTP session as a Backend. `root` is the connection's start folder as it was when
// the session was opened; request paths are sftp::abs(root, path inside the connection).
[[nodiscard]] Backend sftp_backend(std::string root, sftp::Shared session);

}  // namespace conn
