#pragma once
// The tests planning and starting apply to the paths alike, so the plan and the transfer
// always agree: which paths a transfer accepts, and the one test that chooses between
// the local and the remote engine.
#include <string>
#include <string_view>
#include <vector>

#include "base/path_kinds.hpp"
#include "base/result.hpp"

namespace xfer {

// Any source, or the destination folder, is a path of a saved connection ("ovk://…").
[[nodiscard]] bool involves_remote(const std::vector<std::string>& sources, std::string_view dest_dir);

// Refuses, naming the path, a source or destination that is relative (it would resolve
// against wherever the program runs) or in the photos:// folder (items of the photo
// library are filed by the rescue, never copied); remote paths pass.
[[nodiscard]] base::Status refuse_unplaceable(const std::vector<std::string>& sources, const std::string& dest_dir);

}  // namespace xfer
