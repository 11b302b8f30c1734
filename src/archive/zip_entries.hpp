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
  // Refused by check_entry_name: never listed or extracted; `name` is the decoded text
  // as it came, for naming the entry where it is left out.
  bool unsafe_name = false;
};

// Every entry in central-directory order. Fails as a whole when the archive cannot be
// opened ("<archive>: …") or when any entry cannot be opened (the reader's text alone:
// an encrypted entry, an unsupported method, an unreadable local header).
[[nodiscard]] Result<std::vector<ZipEntry>> zip_entries(const std::string& archive);

class ZipArchive;
// The same checks as zip_entries, answering the open archive itself: callers that only
// walk the directory read its records in place instead of copying every name.
[[nodiscard]] Result<ZipArchive> open_checked(const std::string& archive);

}  // namespace archive
