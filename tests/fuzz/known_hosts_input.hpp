#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Feeds one input to the known_hosts reader. The input is "<lookup name>\n<key: type
// and base64 blob, one blank between>\n<the file's text>". Besides running the lookup
// it checks what must hold for any text: base64 round trips; and a line appended for
// the name with the very key (plainly, and hashed with a salt taken from the input)
// makes the name known and never "not recorded".
void known_hosts_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
