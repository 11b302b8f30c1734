#pragma once
// Live access to one saved connection: its remote place, whichever protocol reaches it.
// A Backend is a cheap value: copying it copies a shared reference, never opens
// anything, and every copy talks through the same client. The client is released when
// the last copy goes.
#include <string>

#include "remote/place.hpp"
#include "sftp/session.hpp"
#include "storage/client.hpp"

namespace conn {

struct Backend {
  remote::Shared place;
};

// An object-storage client (S3-compatible storage, FTP over TLS, WebDAV) as a Backend.
[[nodiscard]] Backend storage_backend(storage::Shared client);

// An SFTP session as a Backend. `root` is the connection's start folder as it was when
// the session was opened; request paths are sftp::abs(root, path inside the connection).
[[nodiscard]] Backend sftp_backend(std::string root, sftp::Shared session);

}  // namespace conn
