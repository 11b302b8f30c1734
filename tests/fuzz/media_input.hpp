#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Feeds one input to the media checks as an in-memory file: the sniff, every format's
// completeness test whatever the sniff says, and the top-level box scan. The JPEG walk
// must answer the same through buffers of every size; a contradiction aborts.
void media_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
