#pragma once
// New folder, rename in place and duplicate beside: local folder operations behind the
// panels' keys. Each answers nothing or one message, and changes nothing when refused.
// Defined in make_dir.cpp, rename.cpp and duplicate.cpp, one operation each.
#include <string>
#include <vector>

#include "base/result.hpp"

namespace fs {

// Creates `name` inside `parent` (not recursively).
[[nodiscard]] base::Status make_dir(std::string parent, std::string name);

// Gives the item a new name in the same folder; never replaces an existing item.
[[nodiscard]] base::Status rename_path(std::string path, std::string new_name);

// Copies each item beside itself under its first free "<stem> (<n>).<ext>" name,
// stopping at the first failure (copies already made stay).
[[nodiscard]] base::Status duplicate_paths(std::vector<std::string> paths);

}  // namespace fs
