#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Feeds one input to the listener's request decoding as the server meets it: the bytes as
// an HTTP request through the parser with the server's limits, the route, the
// Content-Type, the query and the route's body; and the bytes once more as each route's
// body. Every rejection must be one the listener sends (400 or 422, with a text); anything
// else aborts.
void bridge_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
