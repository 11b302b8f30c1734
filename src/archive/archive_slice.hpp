#pragma once
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace archive {

inline constexpr std::uint64_t kMaxSlice = 2 * 1024 * 1024;

// At most min(len, 2 MiB) bytes of the entry `inner`, from decompressed position
// `offset`; fewer when the entry ends first. The entry is decompressed from its start.
[[nodiscard]] Result<std::string> read_archive_slice(const std::string& archive, const std::string& inner,
                                                     std::uint64_t offset, std::uint64_t len);

}  // namespace archive
