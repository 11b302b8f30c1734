#pragma once
// Whether a fragmented movie (one whose media comes in 'moof' + 'mdat' pairs) holds every
// fragment it was written with. A cut at a fragment boundary tiles the file exactly, so
// the top-level box scan alone cannot see it.
#include <cstdint>
#include <string>

#include "media/byte_source.hpp"
#include "media/iso_boxes.hpp"

namespace media {

// "" when `scan` (complete) has neither a 'moof' nor a 'sidx' box, or when every 'moof'
// is followed by its 'mdat' and the file's fragment index reaches its end: every
// fragment the 'mfra' lists is there, and the fragments a 'sidx' counts fit in the file. A fragmented movie with
// neither index cannot show that nothing is missing after its last fragment, and is not
// taken as whole. Otherwise why not; a read failure is returned as the error.
[[nodiscard]] Result<std::string> fragments_problem(ByteSource& src, const BoxScan& scan, std::uint64_t size);

}  // namespace media
