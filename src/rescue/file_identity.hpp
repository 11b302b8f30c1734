#pragma once
// A file as the kernel names it: the same device and inode is the same file, whatever
// path leads to it.
#include <sys/types.h>

namespace rescue {

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace rescue
