#pragma once
// One version of a file: the same file (device and inode) with the same size, contents
// time and change time. Any write, truncation, replacement under the same name or change
// of its status gives another version; a copy is of one version or it fails.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace fs {

struct FileVersion {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};

  friend bool operator==(const FileVersion& a, const FileVersion& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
  }
};

[[nodiscard]] inline FileVersion version_of(const struct stat& st) {
  return FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The failure of a copy whose source changed while it was read (or before its move let
// go of it).
[[nodiscard]] inline std::string changed_while_copied(std::string_view path) {
  return base::lossy_utf8(path) + ": changed while it was copied";
}

}  // namespace fs
