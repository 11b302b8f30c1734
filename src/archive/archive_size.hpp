#pragma once
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace archive {

struct ArchiveTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;  // sum of uncompressed sizes
};

// The file entries anywhere below `inner` (every file entry at the root), by the
// sizes the directory declares. Fails with zip_entries' message.
[[nodiscard]] Result<ArchiveTotals> archive_dir_size(const std::string& archive, const std::string& inner);

}  // namespace archive
