// libFuzzer entry point for the command-argument decoding.
#include <cstddef>
#include <cstdint>

#include "args_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::args_input(data, size);
  return 0;
}
