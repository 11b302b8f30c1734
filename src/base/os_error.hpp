#pragma once
#include <string>
#include <string_view>

namespace base {

// "<description> (os error <number>)", the description in the C locale whatever the
// user's locale is, so messages read the same on every machine.
[[nodiscard]] std::string os_error_text(int err);

// "<what>: <description> (os error <number>)".
[[nodiscard]] std::string os_error_at(std::string_view what, int err);

}  // namespace base
