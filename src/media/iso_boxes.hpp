#pragma once
// The top-level boxes of an ISO base media file (MP4, QuickTime, HEIF, AVIF).
#include <cstdint>
#include <string>
#include <vector>

#include "media/byte_source.hpp"

namespace media {

// Where one top-level box lies: `offset` is its first header byte, `size` covers the
// header too (for a box that runs to the end, what is left of the file).
struct BoxSpan {
  std::string type;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 8;  // 16 with a 64-bit size
};

struct BoxScan {
  std::vector<std::string> box_types;  // in file order; a box of impossible size is left out
  std::vector<BoxSpan> boxes;          // the boxes that fit the file, in file order
  std::string problem;                 // why the structure is incomplete; "" when complete
  bool complete = false;               // the boxes tile the file, or the last one runs to its end
};

[[nodiscard]] Result<BoxScan> scan_iso_boxes(ByteSource& src, std::uint64_t size);

}  // namespace media
