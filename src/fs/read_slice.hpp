#pragma once
// Runs of a file's bytes for the viewer, at most 2 MiB per call.
#include <cstdint>
#include <string_view>

#include "base/raw_bytes.hpp"
#include "base/result.hpp"

namespace fs {

inline constexpr std::uint64_t kMaxSlice = 2 * 1024 * 1024;

// At most min(len, 2 MiB) bytes of a local file from `offset`; fewer only where the file
// ends first, none at or past its end.
[[nodiscard]] Result<base::RawBytes> read_slice_local(std::string_view path, std::uint64_t offset, std::uint64_t len);

}  // namespace fs
