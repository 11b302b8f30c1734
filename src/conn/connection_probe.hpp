#pragma once
// The connections dialog's test: really connect to (or mount) a saved connection and
// say in one sentence what was found. It goes through the same machinery as real use,
// so a passed test leaves a live back end cached, or the share mounted.
#include <functional>
#include <string>

#include "base/result.hpp"
#include "conn/connection.hpp"
#include "conn/context.hpp"
#include "conn/registry.hpp"

namespace conn {

// Mounts a "mount" record's share and answers where it is mounted (the share mounts
// build on the connections, so the probe cannot call them: whoever runs it hands this in).
using MountShare = std::function<Result<std::string>(const Connection&)>;

// "Mounted at <folder>." for a share; "Connected. <n> entries at the root." for object
// storage; "Connected. <n> entries at <start folder>." for SFTP ("the login folder" when it
// has none); otherwise the failing
// step's message unchanged ("<start folder>: <cause>" when SFTP cannot read it).
[[nodiscard]] Result<std::string> probe_connection(const Context& ctx, Registry& reg, const MountShare& mount_share,
                                                   const std::string& id);

}  // namespace conn
