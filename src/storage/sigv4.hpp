#pragma once
// Request signing of S3-compatible storage (signature version 4, service "s3").
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage::sigv4 {

struct Request {
  std::string method;
  std::string path;  // the decoded object path, starting with "/" ("/bucket/key" path-style)
  std::vector<std::pair<std::string, std::string>> query;    // decoded names and values
  std::vector<std::pair<std::string, std::string>> headers;  // host and x-amz-* included
  std::string payload_sha256;                                // lower-case hex
};

struct Key {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
};

[[nodiscard]] std::string sha256_hex(std::string_view data);

// The path as it goes on the wire and into the canonical request: each byte outside
// the unreserved set percent-encoded, "/" kept.
[[nodiscard]] std::string encode_path(std::string_view path);
// "name=value&..." sorted by encoded name then value, both fully encoded.
[[nodiscard]] std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query);

[[nodiscard]] std::string canonical_request(const Request& request);
[[nodiscard]] std::string string_to_sign(const Request& request, std::string_view amz_date, std::string_view region);
// The Authorization header's value for a request signed at `amz_date` ("YYYYMMDDTHHMMSSZ").
[[nodiscard]] std::string authorization(const Request& request, const Key& key, std::string_view amz_date);

}  // namespace storage::sigv4
