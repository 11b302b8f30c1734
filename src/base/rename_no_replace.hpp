#pragma once
#include <string>

namespace base {

// Renames without ever replacing an existing item (0 or errno; EEXIST when `to` is
// taken). Where the file system lacks the exclusive rename, the name is checked just
// before a plain rename.
[[nodiscard]] int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace base
