#pragma once
// The address of a network share: smb://[user@]host/share, nfs://host/export,
// afp://[user@]host/share. It never holds a password.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mounts {

// The share's path segments: leading and trailing "/" dropped, inner ones kept as
// separators (empty segments between two "/" dropped too).
[[nodiscard]] std::vector<std::string> share_segments(std::string_view share);

// The address of `share` on `host` for a mount kind ("smb", "nfs", "afp", compared
// exactly). The user goes through base::percent_encode and each share segment is escaped, so
// neither can change the target; NFS takes no user. An empty share addresses the
// server itself and ends in "/".
// Failure: "<host>: not a valid host name", "Unknown mount type: <kind>",
// "<share>: not a valid share name" (a "." or ".." segment).
[[nodiscard]] Result<std::string> location(std::string_view kind, std::string_view host, std::string_view share,
                                           std::string_view user);

}  // namespace mounts
