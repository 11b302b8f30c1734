#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace archive {

// One entry as the rest of the program sees it.
struct ZipEntry {
  std::string name;  // "/" separators; a folder keeps its trailing "/"
  bool is_dir = false;
  std::uint64_t size = 0;  // uncompressed, as the directory declares it
};

// Every entry in central-directory order. Fails as a whole when the archive cannot be
// opened ("<archive>: …") or when any entry cannot be opened (the reader's text alone:
// an encrypted entry, an unsupported method, an unreadable local header).
[[nodiscard]] Result<std::vector<ZipEntry>> zip_entries(const std::string& archive);

}  // namespace archive
