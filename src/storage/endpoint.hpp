#pragma once
// A server address as a connection stores it: "scheme://host[:port][/base/path]".
// Credentials are never accepted inside it: they travel in headers only.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace storage {

struct Endpoint {
  std::string scheme;      // lower case
  std::string host;        // as written; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;  // 0: the scheme's default
  std::string base_path;   // "" or "/..." without a trailing "/" (still percent-encoded)

  // "host" or "host:port" as a Host header carries it.
  [[nodiscard]] std::string authority() const;
  // "scheme://authority"
  [[nodiscard]] std::string origin() const;
};

// Parses an endpoint whose scheme is one of `schemes` (comma-separated, lower case).
// A user name or password in it, a query, a fragment or a host that is not a valid host
// name is refused.
[[nodiscard]] Result<Endpoint> parse_endpoint(std::string_view text, std::string_view schemes);

}  // namespace storage
