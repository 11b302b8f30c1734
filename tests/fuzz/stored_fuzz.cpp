// libFuzzer entry point for the stored files' read-modify-write.
#include <cstddef>
#include <cstdint>

#include "stored_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::stored_input(data, size);
  return 0;
}
