#pragma once
// The one test that chooses between the local and the remote engine, applied the
// same way by planning and by starting, so the plan and the transfer always agree.
#include <string>
#include <string_view>
#include <vector>

#include "base/path_kinds.hpp"

namespace xfer {

// Any source, or the destination folder, is a path of a saved connection ("ovk://…").
[[nodiscard]] bool involves_remote(const std::vector<std::string>& sources, std::string_view dest_dir);

}  // namespace xfer
