#pragma once
// A copy is of one version of its source (base/file_stamp.hpp) or it fails.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/file_stamp.hpp"
#include "base/utf8.hpp"

namespace fs {

using FileVersion = base::FileStamp;

[[nodiscard]] inline FileVersion version_of(const struct stat& st) { return base::stamp_of(st); }

// The failure of a copy whose source changed while it was read (or before its move let
// go of it).
[[nodiscard]] inline std::string changed_while_copied(std::string_view path) {
  return base::lossy_utf8(path) + ": changed while it was copied";
}

}  // namespace fs
