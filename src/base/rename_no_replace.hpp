#pragma once
#include <string>

namespace base {

// Renames without ever replacing an existing item (0 or errno; EEXIST when `to` is
// taken). Where the file system lacks the exclusive rename, the name is checked just
// before a plain rename.
[[nodiscard]] int rename_no_replace(const std::string& from, const std::string& to);

// The same for the entry `from_name` of the folder open at `from_dir`: the entry moved is
// the one in that folder, whatever its path names by now.
[[nodiscard]] int rename_no_replace_at(int from_dir, const std::string& from_name, const std::string& to);

}  // namespace base
