#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Feeds one input to the command-argument decoding: the input is a command's argument
// text as the page sends it, parsed the way the router parses it, and every key of it
// (and a few fixed ones) is decoded as every argument type the command table uses, plain
// and as a path argument. Checked besides: every message is valid UTF-8 and names the
// key; a path argument that decodes holds no NUL and gives back, in the exact form, the
// very text it came from.
void args_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
