#pragma once
// The share commands: mount a saved share and answer its local folder, or ask whether
// it is mounted now.
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "conn/connection.hpp"
#include "conn/context.hpp"
#include "mounts/ensure_mounted.hpp"
#include "platform/mounts.hpp"
#include "platform/secrets.hpp"

namespace mounts {

inline constexpr std::string_view kNoMounts = "Network shares cannot be mounted in this session";

// ensure_mounted for a saved connection of kind "mount", with its stored secret, run on
// the blocking pool and awaited. A blocking task that throws answers
// "mount task failed: <what>".
[[nodiscard]] Result<MountState> mount_connection(platform::Mounts& mounts, platform::Secrets* secrets,
                                                  const conn::Connection& c);

// The local folder of the saved share `id`, mounting it first when it is not mounted.
// Failure: "No connection named <id>", "<name> is not a mounted volume", the mount's.
[[nodiscard]] Result<std::string> open_mount(const conn::Context& ctx, std::shared_ptr<platform::Mounts> mounts,
                                             std::string id);

// The local folder of the saved share `id` when it is mounted now; null for an unknown
// id, another kind, or any failure. Mounts nothing and asks no server.
[[nodiscard]] std::optional<std::string> mount_status(const conn::Context& ctx,
                                                      std::shared_ptr<platform::Mounts> mounts, std::string id);

}  // namespace mounts
