#pragma once
// Positioned reads of the archive file.
#include <cstddef>
#include <cstdint>

#include "base/result.hpp"

namespace archive {

// Reads up to `len` bytes at `offset`, retrying short reads; fewer only at end of file.
// Error: "i/o error: <system error text>".
[[nodiscard]] Result<std::size_t> pread_full(int fd, void* buf, std::size_t len, std::uint64_t offset);

}  // namespace archive
