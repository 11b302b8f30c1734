/*
 * Maps a stored connection record to the object-storage layer's settings for its kind, passing the
 * secret on as the password or secret key. Only FTP has its host checked and an endpoint formed
 * from host and port.
 */
#include "conn/storage_settings.hpp"

#include "conn/valid_host.hpp"

namespace conn {
namespace {

// "ftps://<host>:<port>", 21 for port 0; a bare IPv6 literal goes in brackets so that
// its colons are not taken for the port's.
std::string ftp_endpoint(const Connection& c) {
  const bool bare_ipv6 = c.host.find(':') != std::string::npos && !c.host.starts_with('[');
  const std::string host = bare_ipv6 ? "[" + c.host + "]" : c.host;
  return "ftps://" + host + ":" + std::to_string(c.port == 0 ? 21 : c.port);
}

}  // namespace

Result<StorageSettings> storage_settings(const Connection& c, std::string secret) {
  if (c.kind == "s3") {
    storage::S3Settings s;
    s.bucket = c.bucket;
    s.region = c.region;
    s.endpoint = c.endpoint;
    // With no user, neither key is set and the secret is discarded.
    if (!c.user.empty()) {
      s.access_key_id = c.user;
      s.secret_access_key = std::move(secret);
    }
    s.root = c.root;
    return s;
  }
  if (c.kind == "ftp") {
    if (!valid_host(c.host)) return base::fail(c.host + ": not a valid host name");
    storage::FtpSettings s;
    s.endpoint = ftp_endpoint(c);
    s.user = c.user;
    s.password = std::move(secret);
    s.root = c.root;
    return s;
  }
  if (c.kind == "webdav") {
    storage::WebdavSettings s;
    s.endpoint = c.endpoint;
    if (!c.user.empty()) {
      s.user = c.user;
      s.password = std::move(secret);
    }
    s.root = c.root;
    return s;
  }
  return base::fail("Unknown connection type: " + c.kind);
}

}  // namespace conn
