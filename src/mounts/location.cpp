/*
 * Builds a share's address: the kind and host are checked, the share is cut by share_segments and
 * each segment escaped, and g_uri_join puts the parts together.
 */
#include "mounts/location.hpp"

#include <glib.h>

#include "base/host_name.hpp"
#include "base/percent.hpp"

namespace mounts {

std::vector<std::string> share_segments(std::string_view share) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The loop runs while at <= size so the piece after the last slash is also seen; only non-empty
  // pieces are kept, so "/a//b/" gives ["a","b"] and "" gives none.
  while (at <= share.size()) {
    const std::size_t slash = share.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? share.size() : slash;
    if (end > at) out.emplace_back(share.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

Result<std::string> location(std::string_view kind, std::string_view host, std::string_view share,
                             std::string_view user) {
  if (kind != "smb" && kind != "nfs" && kind != "afp") {
    return base::fail("Unknown mount type: " + std::string(kind));
  }
  if (!base::valid_host(host)) return base::fail(std::string(host) + ": not a valid host name");
  std::string bare(host);
  // An IPv6 literal loses its brackets here because g_uri_join brackets a host containing ':'
  // itself.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);

  std::string path;
  for (const std::string& segment : share_segments(share)) {
    // "." and ".." would be folded away by the address parser and step to another share.
    if (segment == "." || segment == "..") return base::fail(std::string(share) + ": not a valid share name");
    path += "/" + base::percent_encode(segment, base::kUriUnreserved);
  }
  if (path.empty()) path = "/";
  const std::string userinfo =
      kind == "nfs" || user.empty() ? std::string() : base::percent_encode(user, base::kUriUnreserved);

  const std::string scheme(kind);
  // With G_URI_FLAGS_ENCODED the already escaped parts are taken as they are; port -1 leaves the
  // port out, and a null userinfo leaves out the "@".
  gchar* joined = g_uri_join(G_URI_FLAGS_ENCODED, scheme.c_str(), userinfo.empty() ? nullptr : userinfo.c_str(),
                             bare.c_str(), -1, path.c_str(), nullptr, nullptr);
  std::string out = joined != nullptr ? joined : "";
  g_free(joined);
  return out;
}

}  // namespace mounts
