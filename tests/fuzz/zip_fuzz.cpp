// libFuzzer entry point for the zip reader and its codecs.
#include <cstddef>
#include <cstdint>

#include "zip_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::zip_input(data, size);
  return 0;
}
