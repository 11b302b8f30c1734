#pragma once
// The listing parsers and the S3 paging loop, for libFuzzer and the regression suite.
#include <cstddef>
#include <cstdint>

namespace fuzzing {

// The first byte picks the part: an S3 page and its entries, a WebDAV answer and its
// children, an MLSD answer, a Unix LIST answer, or the S3 paging loop over a transport
// that answers the rest as pages cut at "\n--page--\n". Any entry that could leave its
// folder, or paging past its bounds, aborts.
void listing_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
