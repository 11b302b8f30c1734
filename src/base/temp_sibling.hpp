#pragma once
// The hidden names a file is written under before it takes its own name, on a local
// disk and on every connection alike: ".<name>.ovk-part-<12 hex digits>", in the same
// folder (so that the last rename is atomic there), with the destination's name cut to
// at most 200 bytes at a character's start so that the whole stays within the 255 bytes
// of a file name and stays UTF-8 wherever the name was.
#include <string>
#include <string_view>

namespace base {

// The temporary name for a file to be named `name` (a name, not a path), with an
// unguessable suffix; the rare name already taken is retried by the caller.
[[nodiscard]] std::string temp_name_for(std::string_view name);

// temp_name_for the last component of `dest`, in `dest`'s folder.
[[nodiscard]] std::string temp_sibling_name(const std::string& dest);

// True when `entry` is a temporary this program writes, or wrote, for `name`: the form
// above, or ".<name>.<16 hex digits>.part", which earlier versions wrote on object
// storage, FTP and WebDAV and may have left there.
[[nodiscard]] bool is_temp_name_for(std::string_view entry, std::string_view name);

}  // namespace base
