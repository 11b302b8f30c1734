#pragma once
// Live access to one saved connection. A Backend is a cheap value: copying it copies a
// shared reference, never opens anything, and every copy talks through the same client.
// The client is released when the last copy goes.
#include <memory>
#include <variant>

#include "storage/client.hpp"

namespace conn {

// An object-storage client: S3-compatible storage, FTP over TLS, WebDAV.
struct StorageBackend {
  storage::Shared client;
};

struct Backend {
  std::variant<StorageBackend> access;
};

}  // namespace conn
