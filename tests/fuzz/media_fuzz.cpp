// libFuzzer entry point for the media checks.
#include <cstddef>
#include <cstdint>

#include "media_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::media_input(data, size);
  return 0;
}
