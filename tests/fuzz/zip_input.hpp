#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Feeds one input to the zip reader. An even first byte: the rest is an archive, which is
// opened, checked and every entry read to its end. An odd first byte: the rest is the
// compressed stream of one entry whose method and declared size the next bytes choose,
// so the codecs see inputs that never get past a container's checks.
void zip_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
