#pragma once
// Recognising a media file by its first bytes and testing whether it is whole. These
// checks see only a byte source, so the fuzz target can feed them memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "media/byte_source.hpp"

namespace media {

enum class Kind { none, jpeg, png, gif, webp, iso };

// The first row of the sniff table that matches the head (up to 16 bytes).
[[nodiscard]] Kind sniff(std::span<const std::uint8_t> head);

// "heic", "avif", "mov" or "mp4" by the brand in head bytes 8-11.
[[nodiscard]] std::string iso_format(std::span<const std::uint8_t> head);

struct Completeness {
  std::string format;   // the report's format word
  std::string problem;  // "" when the file is whole
};

// The completeness test of a file of a known kind. `expected` is the size the library
// gave, when it gave one: a fragmented movie that shows no other sign of its end is
// whole when it holds exactly that many bytes. A read failure is the error.
[[nodiscard]] Result<Completeness> check_completeness(ByteSource& src, std::uint64_t size, Kind kind,
                                                      std::span<const std::uint8_t> head,
                                                      std::optional<std::uint64_t> expected = std::nullopt);

}  // namespace media
