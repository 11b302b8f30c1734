#pragma once
#include <cstdint>
#include <string_view>

namespace archive {

// SipHash-1-3 (one compression round, three finalisation rounds) with a 128-bit key.
[[nodiscard]] std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace archive
