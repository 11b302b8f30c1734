#pragma once
// Whether a fragmented movie (one whose 'moov' announces fragments with an 'mvex', and
// whose media then comes in 'moof' + 'mdat' pairs) holds every fragment it was written
// with. A cut at a fragment boundary tiles the file exactly, so the top-level box scan
// alone cannot see it.
#include <cstdint>
#include <optional>
#include <string>

#include "media/byte_source.hpp"
#include "media/iso_boxes.hpp"

namespace media {

// "" when `scan` (complete) is no fragmented movie, or when every fragment is shown
// present: each 'moof' has its 'mdat' and its samples' data lies in the file, every
// segment index ('sidx') points at boxes the file holds, every fragment the 'mfra' lists
// is there, the fragments' durations reach the duration the movie declares, and
// something shows that nothing follows the last fragment: a declared duration of the
// whole movie, a closing fragment index ('mfra'), or `expected`, the size the library
// gave, equal to `size`. Otherwise why not; a read failure is returned as the error.
[[nodiscard]] Result<std::string> fragments_problem(ByteSource& src, const BoxScan& scan, std::uint64_t size,
                                                    std::optional<std::uint64_t> expected = std::nullopt);

}  // namespace media
