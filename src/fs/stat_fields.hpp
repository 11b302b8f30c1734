#pragma once
// Figures taken from a file's status, as every local branch reports them.
#include <sys/stat.h>

#include <cstdint>
#include <limits>

namespace fs {

// a * b, or the largest 64-bit value where the product would not fit.
[[nodiscard]] inline std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t p = 0;
  return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
}

// Modification time in whole milliseconds since 1970; 0 for a time before 1970.
[[nodiscard]] inline std::uint64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  const std::uint64_t ms = saturating_product(static_cast<std::uint64_t>(st.st_mtim.tv_sec), 1000);
  const auto sub = static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  return ms > std::numeric_limits<std::uint64_t>::max() - sub ? ms : ms + sub;
}

// Space the object occupies on the disk.
[[nodiscard]] inline std::uint64_t allocated_bytes(const struct stat& st) {
  return saturating_product(static_cast<std::uint64_t>(st.st_blocks), 512);
}

}  // namespace fs
