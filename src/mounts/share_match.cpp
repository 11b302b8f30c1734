/*
 * Decides whether a mount source names a given host and share: parse_source turns the three source
 * forms into a host and a segment path, and share_below and matches_share compare those,
 * case-blind and segment by segment, against the wanted share.
 */
#include "mounts/share_match.hpp"

#include <glib.h>

#include <vector>

#include "base/unicode.hpp"
#include "mounts/location.hpp"

namespace mounts {
namespace {

std::string unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::string unescape(std::string_view text) {
  const std::string in(text);
  // When GLib rejects the escapes and returns null, the text is kept undecoded.
  gchar* raw = g_uri_unescape_string(in.c_str(), nullptr);
  std::string out = raw != nullptr ? raw : in;
  g_free(raw);
  return out;
}

std::string joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

}  // namespace

std::optional<SharePlace> parse_source(std::string_view source) {
  if (source.find("://") != std::string_view::npos) {
    const std::string text(source);
    gchar* host = nullptr;
    gchar* path = nullptr;
    // With G_URI_FLAGS_ENCODED the host and path come back still escaped and are decoded here;
    // user, port and query are not asked for and so play no part.
    if (!g_uri_split(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr, nullptr,
                     &host, nullptr, &path, nullptr, nullptr, nullptr)) {
      return std::nullopt;
    }
    SharePlace place{unbracket(unescape(host != nullptr ? host : "")),
                     joined(share_segments(unescape(path != nullptr ? path : "")))};
    g_free(host);
    g_free(path);
    return place;
  }
  if (source.starts_with("//")) {
    const std::string_view rest = source.substr(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // The last "@" ends any user part, so "//me@nas/photos" gives host "nas" and share "photos".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    const std::string_view share = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    return SharePlace{unbracket(authority), joined(share_segments(share))};
  }
  // "nas:/export/a" splits at the last ":/" into host "nas" and share "export/a"; a source in none
  // of the forms, such as "/dev/sda1", gives none.
  if (const auto colon = source.rfind(":/"); colon != std::string_view::npos) {
    return SharePlace{unbracket(source.substr(0, colon)), joined(share_segments(source.substr(colon + 1)))};
  }
  return std::nullopt;
}

std::optional<std::string> share_below(std::string_view source, std::string_view host, std::string_view share) {
  const std::string want_host = base::to_lower(unbracket(host));
  const auto want = share_segments(base::to_lower(share));
  if (want_host.empty() || want.empty()) return std::nullopt;
  const auto place = parse_source(source);
  if (!place || base::to_lower(place->host) != want_host) return std::nullopt;
  const auto have = share_segments(base::to_lower(place->share));
  // A source at the server's root, or deeper than the wanted share, is never above it.
  if (have.empty() || have.size() > want.size()) return std::nullopt;
  for (std::size_t i = 0; i < have.size(); ++i) {
    if (have[i] != want[i]) return std::nullopt;
  }
  // The rest in the wanted share's own spelling.
  const auto original = share_segments(share);
  return joined(std::vector<std::string>(original.begin() + static_cast<std::ptrdiff_t>(have.size()), original.end()));
}

bool matches_share(std::string_view source, std::string_view host, std::string_view share) {
  const auto rest = share_below(source, host, share);
  return rest && rest->empty();
}

}  // namespace mounts
