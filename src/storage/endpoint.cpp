#include "storage/endpoint.hpp"

#include <charconv>

#include "base/ascii.hpp"
#include "base/host_name.hpp"

namespace storage {

namespace {

// Exact, case-sensitive match against comma-separated words: "https" is in "http,https", but
// "http" is not in "https".
bool listed(std::string_view list, std::string_view word) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (list.substr(start, comma - start) == word) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::string Endpoint::authority() const {
  // A port of 0 means none was given, and the authority is the host alone.
  if (port == 0) return host;
  return host + ":" + std::to_string(port);
}

std::string Endpoint::origin() const { return scheme + "://" + authority(); }

Result<Endpoint> parse_endpoint(std::string_view text, std::string_view schemes) {
  Endpoint ep;
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return base::fail("Not a server address: the address needs a scheme such as " +
                      std::string(schemes.substr(0, schemes.find(','))) + "://");
  ep.scheme = base::ascii_lower(text.substr(0, sep));
  if (!listed(schemes, ep.scheme)) return base::fail("Unsupported address scheme " + ep.scheme + "://");
  std::string_view rest = text.substr(sep + 3);
  // The authority ends at the first "/", "?" or "#"; a "?" or "#" found there or later is refused
  // below.
  std::size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
  if (authority.find('@') != std::string_view::npos)
    return base::fail("The server address must not hold a user name or password");
  if (path.find_first_of("?#") != std::string_view::npos)
    return base::fail("The server address must not hold a query or fragment");
  std::string_view host = authority;
  std::string_view port_text;
  // A bracketed IPv6 host keeps its brackets, and only a colon right after "]" starts a port.
  // Otherwise the last colon splits the host from the port.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::fail(std::string(authority) + ": not a valid host name");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return base::fail(std::string(authority) + ": not a valid host name");
      port_text = after.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (!base::valid_host(host)) return base::fail(std::string(host) + ": not a valid host name");
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The port must be all decimal digits and lie between 1 and 65535.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return base::fail(std::string(port_text) + ": not a valid port");
    ep.port = static_cast<std::uint16_t>(value);
  }
  ep.host = std::string(host);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  ep.base_path = std::string(path);
  return ep;
}

}  // namespace storage
