#pragma once
// Little-endian field access and extra-field lookup for zip records.
#include <cstdint>
#include <optional>
#include <span>

namespace archive {

[[nodiscard]] inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
[[nodiscard]] inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
[[nodiscard]] inline std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// The data of the first extra field with `tag`; a field whose length runs past the end
// of the extra block is not found.
[[nodiscard]] inline std::optional<std::span<const std::uint8_t>> find_extra(std::span<const std::uint8_t> extra,
                                                                             std::uint16_t tag) {
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const std::uint16_t id = le16(extra.data() + pos);
    const std::uint16_t len = le16(extra.data() + pos + 2);
    if (pos + 4 + len > extra.size()) return std::nullopt;
    if (id == tag) return extra.subspan(pos + 4, len);
    pos += 4 + std::size_t{len};
  }
  return std::nullopt;
}

}  // namespace archive
