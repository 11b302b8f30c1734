#pragma once
#include <string>
#include <string_view>

namespace mounts {

// ASCII letters, digits and "-._~" unchanged; every other byte of the UTF-8 text as
// "%XX" with upper-case hex digits. Escapes user names, passwords and share segments so
// that none of them can add a user, a host, a port or a path to a share's address.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace mounts
