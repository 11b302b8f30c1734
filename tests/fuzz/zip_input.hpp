#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Feeds one input to the zip reader. The first byte chooses how the rest is read:
// - 2: a description of an archive (see built_archive in zip_input.cpp) whose directory
//   values may be any 64-bit number — offsets and sizes near 2^32, 2^40, 2^63, 2^64, the
//   file's end — laid out at the end of a sparse file of any size, or presented as a pipe;
// - any other even value: the rest is an archive, which is opened, checked and every
//   entry read to its end;
// - an odd value: the rest is the compressed stream of one entry whose method and
//   declared size the next bytes choose, so the codecs see inputs that never get past a
//   container's checks.
void zip_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
