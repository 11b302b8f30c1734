#pragma once
// Live access to one saved connection. A Backend is a cheap value: copying it copies a
// shared reference, never opens anything, and every copy talks through the same client.
// The client is released when the last copy goes.
#include <memory>
#include <string>
#include <variant>

#include "sftp/session.hpp"
#include "storage/client.hpp"

namespace conn {

// An object-storage client: S3-compatible storage, FTP over TLS, WebDAV.
struct StorageBackend {
  storage::Shared client;
};

// An SFTP session. `root` is the connection's start folder as it was when the session
// was opened; request paths are sftp::abs(root, path inside the connection).
struct SftpBackend {
  std::string root;
  sftp::Shared session;
};

struct Backend {
  std::variant<StorageBackend, SftpBackend> access;
};

}  // namespace conn
