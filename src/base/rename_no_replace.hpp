#pragma once
#include <string>

namespace base {

// Renames without ever replacing an existing item (0 or errno; EEXIST when the new name is
// taken). Where the file system lacks the exclusive rename, a hard link to the new name
// and the removal of the old one do the same, as a link never replaces either. Where it has
// no hard links either (a folder; some network and FUSE mounts), the name is checked and a
// plain rename follows at once: the only way to land there, with a moment between the two
// in which an item appearing under the name would be replaced. Only an answer that means
// "not supported here" takes the next way; any other failure is the result.
[[nodiscard]] int rename_no_replace(const std::string& from, const std::string& to);

// The same for the entry `from_name` of the folder open at `from_dir`: the entry moved is
// the one in that folder, whatever its path names by now.
[[nodiscard]] int rename_no_replace_at(int from_dir, const std::string& from_name, const std::string& to);

// The same between two open folders (either may be AT_FDCWD with a path).
[[nodiscard]] int rename_no_replace_between(int from_dir, const std::string& from_name, int to_dir,
                                            const std::string& to_name);

}  // namespace base
