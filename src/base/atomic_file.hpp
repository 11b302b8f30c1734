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

}  // namespace base
