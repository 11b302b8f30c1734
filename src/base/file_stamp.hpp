#pragma once
// One version of a file: the same file (device and inode) with the same size, contents
// time and change time. Any write, truncation, replacement under the same name or change
// of its status gives another version; an atomic replacement renames a new file into
// place, so the inode changes with each one, and size and times guard against reuse.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace base {

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

[[nodiscard]] inline FileStamp stamp_of(const struct stat& st) {
  return FileStamp{.dev = st.st_dev,
                   .ino = st.st_ino,
                   .size = st.st_size,
                   .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   .ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace base
