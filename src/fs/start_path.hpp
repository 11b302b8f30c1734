#pragma once
#include <string>

namespace fs {

// The page's first folder: HOME when set and valid UTF-8 (even empty), else USERPROFILE
// under the same rule, else "/".
[[nodiscard]] std::string start_path();

}  // namespace fs
