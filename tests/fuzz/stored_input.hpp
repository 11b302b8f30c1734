#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Feeds one input to the read-modify-write of a stored file: the first byte picks
// bridge-token.json, connections.json or photos-rescue.json, the rest is the file's
// content. The file is read, changed and read again through the program's own calls in
// a private configuration folder; a change that loses or garbles what was readable, a
// rewrite of what was not, or a crash aborts.
void stored_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
