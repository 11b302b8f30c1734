#pragma once
#include <string>
#include <string_view>

namespace base {

// Full Unicode lower-case mapping of UTF-8 text, the same in every locale
// (no Turkish dotless i, final sigma by context). ASCII text takes a fast path.
[[nodiscard]] std::string to_lower(std::string_view utf8);

}  // namespace base
