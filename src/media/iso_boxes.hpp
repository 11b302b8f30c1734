#pragma once
// The top-level boxes of an ISO base media file (MP4, QuickTime, HEIF, AVIF).
#include <cstdint>
#include <string>
#include <vector>

#include "media/byte_source.hpp"

namespace media {

struct BoxScan {
  std::vector<std::string> box_types;  // in file order; a box of impossible size is left out
  std::string problem;                 // why the structure is incomplete; "" when complete
  bool complete = false;               // the boxes tile the file, or the last one runs to its end
};

[[nodiscard]] Result<BoxScan> scan_iso_boxes(ByteSource& src, std::uint64_t size);

}  // namespace media
