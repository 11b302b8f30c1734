#pragma once
#include <string>

namespace base {

// A free temporary name beside `dest` (same folder, so a rename over `dest` is atomic):
// hidden, with the destination's name and an unguessable suffix, ".<name>.ovk-part-<hex>".
[[nodiscard]] std::string temp_sibling_name(const std::string& dest);

}  // namespace base
