#pragma once
#include <vector>

#include "fs/listing.hpp"

namespace fs {

// One entry per readable entry of the open folder, in the order the file system yields
// them: "." and ".." left out, links not followed, an entry whose status cannot be read
// left out. A failure of the enumeration itself ends the list with what was read.
[[nodiscard]] std::vector<Entry> folder_entries(int dir_fd);

}  // namespace fs
