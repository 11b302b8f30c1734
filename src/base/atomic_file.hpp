#pragma once
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

enum class FileMode {
  normal,  // 0666 before the umask
  secret,  // 0600 from creation: tokens, anything a secret could be read from
};

// Writes `bytes` to a temporary file in the same folder, flushes it to disk and renames
// it over `path`, so a reader sees the old contents or the new ones, never a part.
// Failure: "<path>: <os error text>"; the temporary file is removed.
[[nodiscard]] Status write_file_atomic(const std::string& path, std::string_view bytes,
                                       FileMode mode = FileMode::normal);

// The same, for a name that may hold only a regular file: the name is looked at (links
// not followed) right before the rename, and anything but a regular file or nothing
// there (a device, a FIFO, a socket, a folder, a link) fails the write with
// "<shown>: not a regular file" and is left as it was. `shown` names the file in that
// message: the name the caller was given where `path` is the target of its links.
[[nodiscard]] Status replace_regular_file_atomic(const std::string& path, const std::string& shown,
                                                 std::string_view bytes, FileMode mode);

}  // namespace base
