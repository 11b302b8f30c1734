#pragma once
// Secrets shared with a peer: made from the kernel's random bytes, compared in a time
// that does not depend on where two values differ.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

// `count` bytes read in full from /dev/urandom, as 2 × count lower-case hex digits in the
// order read. Never fewer bytes: an open or read failure, or an early end, fails with
// "/dev/urandom: <cause>".
[[nodiscard]] Result<std::string> random_hex(std::size_t count);

// True when `given` equals `secret` byte for byte; an empty secret matches nothing.
[[nodiscard]] bool secret_matches(std::string_view given, std::string_view secret);

}  // namespace base
