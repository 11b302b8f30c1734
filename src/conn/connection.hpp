#pragma once
// A saved remote connection: one place the user keeps (an S3-compatible bucket, an SFTP
// or FTP-over-TLS server, a WebDAV server, a network share). Its secret is never part of
// the record: it lives in the desktop's secret store under the connection's id.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "base/strict_json.hpp"

namespace conn {

struct Connection {
  std::string id;          // unique in the file; the secret's account; first segment of ovk:// paths
  std::string name;        // shown to the user, stored as given
  std::string kind;        // "s3", "sftp", "ftp", "webdav", "mount"; any text is kept
  std::string endpoint;    // S3: custom endpoint; WebDAV: base URL
  std::string bucket;      // S3: bucket; mount: the share
  std::string region;      // S3
  std::string host;        // SFTP, FTP, mount
  std::uint16_t port = 0;  // SFTP, FTP; 0 = the kind's default
  std::string user;        // S3: access key id
  std::string key_path;    // SFTP private key; empty = password
  bool trust_new_host = false;
  std::string root;        // start folder inside the place
  std::string mount_kind;  // mount: "smb", "nfs", "afp"

  friend bool operator==(const Connection&, const Connection&) = default;
};

namespace sj = base::strict_json;

// The thirteen fields in file order; `id`, `name` and `kind` are required.
inline constexpr std::array<sj::Field<Connection>, 13> kConnectionFields{
    sj::field<&Connection::id>("id", sj::Need::required),
    sj::field<&Connection::name>("name", sj::Need::required),
    sj::field<&Connection::kind>("kind", sj::Need::required),
    sj::field<&Connection::endpoint>("endpoint"),
    sj::field<&Connection::bucket>("bucket"),
    sj::field<&Connection::region>("region"),
    sj::field<&Connection::host>("host"),
    sj::field<&Connection::port>("port"),
    sj::field<&Connection::user>("user"),
    sj::field<&Connection::key_path>("key_path"),
    sj::field<&Connection::trust_new_host>("trust_new_host"),
    sj::field<&Connection::root>("root"),
    sj::field<&Connection::mount_kind>("mount_kind"),
};

// One record from an object (keys in any order, unknown keys skipped) or an array of
// values in field order.
[[nodiscard]] Result<Connection> read_connection(const sj::Value& v);

// The text of connections.json holding these records: an array, pretty-printed.
[[nodiscard]] Result<std::vector<Connection>> read_connections(std::string_view text);
[[nodiscard]] std::string write_connections(std::span<const Connection> records);

// The record as the JSON object the page reads, keys in field order.
void write_json(base::JsonWriter& w, const Connection& c);

}  // namespace conn
