#pragma once
// Folder sizes: how many files a folder holds and how much disk space they take.
#include <cstdint>
#include <string_view>

#include "base/json_writer.hpp"

namespace fs {

struct DirSize {
  std::uint64_t files = 0;  // objects that are not directories, hard links once
  std::uint64_t bytes = 0;  // allocated bytes (st_blocks * 512), directories included
};

void write_json(base::JsonWriter& w, const DirSize& s);

// The walk of a local tree: one volume (the root's), symbolic links never followed,
// a multiply-linked file counted once. A root whose status cannot be read gives 0/0.
// Directories are walked by several threads of the blocking pool at once; the figures
// do not depend on the order of the walk.
[[nodiscard]] DirSize disk_usage(std::string_view root);

}  // namespace fs
