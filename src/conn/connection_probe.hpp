#pragma once
// The connections dialog's test: really connect to (or mount) a saved connection and
// say in one sentence what was found. It goes through the same machinery as real use,
// so a passed test leaves a live back end cached, or the share mounted.
#include <memory>
#include <string>

#include "base/result.hpp"
#include "conn/registry.hpp"
#include "ipc/app.hpp"
#include "platform/mounts.hpp"

namespace app {

// "Mounted at <folder>." for a share; "Connected. <n> entries at the root." for object
// storage; "Connected. <n> entries at <start folder>." for SFTP; otherwise the failing
// step's message unchanged ("<start folder>: <cause>" when SFTP cannot read it).
[[nodiscard]] Result<std::string> test_connection(ipc::App& app, std::shared_ptr<conn::Registry> reg,
                                                  std::shared_ptr<platform::Mounts> mounts, std::string id);

}  // namespace app
