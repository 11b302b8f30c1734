#pragma once
// Counted texts read in the singular for one: "1 entry", "2 entries", "0 entries".
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

[[nodiscard]] inline std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace base
