#pragma once
// The tests that local-only commands apply to every path before touching anything.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/path_kinds.hpp"

namespace fs {

using base::is_photos_path;
using base::is_remote;
using base::kLocalOnly;
using base::refuse_photos_or_relative;
using base::refuse_remote;

// refuse_remote, then refuses (naming the path) anything that is not a plain absolute
// local path: an item inside a zip archive ("x.zip!/…"), the photos:// folder, or a
// relative path, which would resolve against wherever the program happens to run.
[[nodiscard]] base::Status refuse_non_local(const std::vector<std::string>& paths);

}  // namespace fs
