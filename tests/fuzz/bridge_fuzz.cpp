// libFuzzer entry point for the listener's request decoding.
#include <cstddef>
#include <cstdint>

#include "bridge_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::bridge_input(data, size);
  return 0;
}
