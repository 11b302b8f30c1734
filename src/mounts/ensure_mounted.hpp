#pragma once
// Mounting a saved network share through the session's virtual file system. Mounts are
// never undone here: a mounted share stays until the user ejects it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/mounts.hpp"

namespace mounts {

// A mounted share: the local folder it is reachable at (UTF-8, invalid bytes replaced).
struct MountState {
  std::string mount_point;
};

inline constexpr std::string_view kNoServer = "This mount has no server address";
inline constexpr std::string_view kAfpMissing = "AFP is not available on this system; use SMB";
inline constexpr std::string_view kLoginRefused = "Authentication failed. Check the username and password.";
inline constexpr std::chrono::milliseconds kMountLimit = std::chrono::seconds(60);

// The local folder of a share that is mounted already, by the session (as any user) or
// by the kernel (SMB and NFS); none otherwise. Asks no server; blocks on local daemons.
[[nodiscard]] std::optional<std::string> existing_mount(platform::Mounts& mounts, std::string_view host,
                                                        std::string_view share);

// The share's local folder: an existing mount of the same server and share, or a new
// mount with `user` and `secret` given in this process only. Blocks for up to `limit`:
// run it on the blocking pool. Every failure text is free of the secret.
// Failure: kNoServer, "<host>: not a valid host name", "Unknown mount type: <kind>",
// kAfpMissing, kLoginRefused, "<host>: the server did not answer", the daemon's text.
[[nodiscard]] Result<MountState> ensure_mounted(platform::Mounts& mounts, std::string_view kind, std::string_view host,
                                                std::string_view share, std::string_view user, std::string_view secret,
                                                std::chrono::milliseconds limit = kMountLimit);

}  // namespace mounts
