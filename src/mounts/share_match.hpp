#pragma once
// Whether a mounted file system serves a given share. A source is compared as its parsed
// parts, never as text: the host and the share must be equal (letter case ignored), so
// that "photos" is not "photos-old" and "nas" is not "mynas".
#include <optional>
#include <string>
#include <string_view>

namespace mounts {

// A mount source split into its server and share path. Understood forms: an address
// ("smb://[user@]host[:port]/share/…", likewise nfs:// and afp://), the kernel's SMB form
// "//[user@]host/share" and its NFS form "host:/export".
struct SharePlace {
  std::string host;   // without brackets around an IPv6 literal
  std::string share;  // without leading and trailing "/", percent escapes decoded
};
[[nodiscard]] std::optional<SharePlace> parse_source(std::string_view source);

// True when `source` is exactly this share on this host. An empty host or share never
// matches.
[[nodiscard]] bool matches_share(std::string_view source, std::string_view host, std::string_view share);

// When `source` is this host and its share is the wanted share or a folder above it
// (whole segments only), the rest of the wanted share below the source ("" when equal).
[[nodiscard]] std::optional<std::string> share_below(std::string_view source, std::string_view host,
                                                     std::string_view share);

}  // namespace mounts
