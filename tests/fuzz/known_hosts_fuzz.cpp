// libFuzzer entry point for the known_hosts reader.
#include <cstddef>
#include <cstdint>

#include "known_hosts_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::known_hosts_input(data, size);
  return 0;
}
