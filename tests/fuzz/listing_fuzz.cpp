// libFuzzer entry point for the remote listing parsers and the S3 paging loop.
#include <cstddef>
#include <cstdint>

#include "listing_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::listing_input(data, size);
  return 0;
}
