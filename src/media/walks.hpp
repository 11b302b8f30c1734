#pragma once
// Structural completeness walks of the formats whose end cannot be told from a few bytes.
#include <cstddef>
#include <cstdint>

#include "media/byte_source.hpp"
#include "media/forward_reader.hpp"

namespace media {

// From SOI, segment by segment by their lengths, through every scan's entropy-coded
// data, to an EOI that follows at least one scan. Bytes after that EOI do not matter.
[[nodiscard]] Result<bool> jpeg_complete(ByteSource& src, std::uint64_t size, std::size_t chunk = kWalkChunk);

// Header, colour tables, extensions and images with all their sub-blocks, and the
// trailer as the very last byte.
[[nodiscard]] Result<bool> gif_complete(ByteSource& src, std::uint64_t size);

}  // namespace media
