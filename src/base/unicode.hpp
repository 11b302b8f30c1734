#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Full Unicode lower-case mapping of UTF-8 text, the same in every locale
// (no Turkish dotless i, final sigma by context). ASCII text takes a fast path.
[[nodiscard]] std::string to_lower(std::string_view utf8);

// The text without the code points of the Unicode White_Space property at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view utf8);

// The length in bytes of the UTF-8 sequence that starts with `lead` (1 for a byte that
// cannot start one, so that a walk over malformed text still moves on).
[[nodiscard]] std::size_t utf8_sequence_length(unsigned char lead);

}  // namespace base
