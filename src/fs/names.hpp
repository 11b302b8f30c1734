#pragma once
#include <string_view>

namespace fs {

// A name for a new folder or a rename: not empty, without "/" or "\". Everything else
// passes here and meets the file system's own rules.
[[nodiscard]] inline bool is_valid_new_name(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace fs
