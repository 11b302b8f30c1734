#pragma once
// What a connection hands the layer to build a client. Empty texts mean "not set".
// Secrets live only in these records and in request headers: they are never put into a
// URL, an error message or a log line.
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "storage/client.hpp"

namespace storage {

// How long a request may take to connect (TLS handshake included) and how long it may
// go without a byte moving before it fails.
struct Bounds {
  long connect_seconds = 20;
  long stall_seconds = 60;
};

struct S3Settings {
  std::string bucket;
  std::string region;         // empty: us-east-1
  std::string endpoint;       // empty: the service's own; set: path-style requests to it
  std::string access_key_id;  // empty: unsigned requests
  std::string secret_access_key;
  std::string root;                   // folder inside the bucket
  std::uint64_t part_size = 8 << 20;  // larger objects go up in parts of this size
  Bounds bounds;
};

struct FtpSettings {
  std::string endpoint;  // "ftps://host:port"; spoken as explicit TLS on that port
  std::string user;
  std::string password;
  std::string root;  // an absolute root stays absolute
  Bounds bounds;
};

struct WebdavSettings {
  std::string endpoint;  // the server's base URL
  std::string user;      // empty: no authentication
  std::string password;
  std::string root;
  Bounds bounds;
};

[[nodiscard]] Result<Shared> build(const S3Settings& settings);
[[nodiscard]] Result<Shared> build(const FtpSettings& settings);
[[nodiscard]] Result<Shared> build(const WebdavSettings& settings);

}  // namespace storage
