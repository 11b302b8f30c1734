/*
 * Finds or makes a local folder for a network share. existing_mount checks the desktop's mounted
 * shares, then the kernel mount table. ensure_mounted checks the host and location, checks AFP
 * support and reuses any mount found before mounting with a login. Every failure text is passed
 * through redact with the secret.
 */
#include "mounts/ensure_mounted.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "mounts/location.hpp"
#include "mounts/mountinfo.hpp"
#include "mounts/redact.hpp"
#include "mounts/share_match.hpp"

namespace mounts {
namespace {

// Joins a sub-path below a mount root with one slash; e.g. root "/run/x" and rest "a/b" give
// "/run/x/a/b", and an empty rest gives the root itself.
std::string below(const std::string& root, const std::string& rest) {
  if (rest.empty()) return root;
  return (root.ends_with('/') ? root : root + "/") + rest;
}

// A plain failure falls through to the mount's own message, or to a generic text naming the
// location when that message is empty.
std::string failure_text(const platform::MountFailure& f, std::string_view host, const std::string& where) {
  using Kind = platform::MountFailure::Kind;
  switch (f.kind) {
    case Kind::timed_out:
      return std::string(host) + ": the server did not answer";
    case Kind::refused_login:
      return std::string(kLoginRefused);
    case Kind::no_local_path:
      return where + ": mounted, but it has no local folder (the gvfs FUSE bridge is not running)";
    case Kind::failed:
      break;
  }
  return f.message.empty() ? where + ": the mount failed" : f.message;
}

}  // namespace

std::optional<std::string> existing_mount(platform::Mounts& mounts, std::string_view host, std::string_view share) {
  for (const platform::MountedShare& m : mounts.mounted_shares()) {
    // A desktop mount of a parent folder still counts: share_below gives the part of the share
    // under its location, which is appended to the mount's path.
    if (auto rest = share_below(m.location, host, share)) return base::lossy_utf8(below(m.path, *rest));
  }
  for (const KernelMount& k : parse_mountinfo(mounts.kernel_mount_table())) {
    // Only network filesystem types are matched, so a local mount with a similar source is not
    // taken.
    if (is_network_share(k.type) && matches_share(k.source, host, share)) return base::lossy_utf8(k.mount_point);
  }
  return std::nullopt;
}

Result<MountState> ensure_mounted(platform::Mounts& mounts, std::string_view kind, std::string_view host,
                                  std::string_view share, std::string_view user, std::string_view secret,
                                  std::chrono::milliseconds limit) {
  if (base::trim_white_space(host).empty()) return base::fail(std::string(kNoServer));
  auto where = location(kind, host, share, user);
  if (!where) return base::fail(redact(where.error(), secret));
  if (kind == "afp") {
    const auto schemes = mounts.supported_schemes();
    // AFP is refused up front when the platform lists no "afp" scheme.
    if (std::find(schemes.begin(), schemes.end(), "afp") == schemes.end()) return base::fail(std::string(kAfpMissing));
  }
  if (auto found = existing_mount(mounts, host, share)) return MountState{std::move(*found)};
  // Asks for the location itself as a last check before mounting; an empty path means it is not
  // mounted.
  if (auto path = mounts.mounted_path(*where); !path.empty()) return MountState{base::lossy_utf8(path)};

  // NFS has no login: its exports are granted to the client machine.
  const platform::Login login =
      kind == "nfs" ? platform::Login{} : platform::Login{std::string(user), std::string(secret)};
  auto mounted = mounts.mount(*where, login, limit);
  // The secret is removed from the error text, which may carry the location or the server's own
  // message.
  if (!mounted) return base::fail(redact(failure_text(mounted.error(), host, *where), secret));
  return MountState{base::lossy_utf8(*mounted)};
}

}  // namespace mounts
