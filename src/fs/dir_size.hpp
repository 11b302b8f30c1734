#pragma once
// Folder sizes: how many files a folder holds and how much disk space they take.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "conn/registry.hpp"
#include "ipc/app.hpp"

namespace fs {

struct DirSize {
  std::uint64_t files = 0;  // objects that are not directories, hard links once
  std::uint64_t bytes = 0;  // allocated bytes (st_blocks * 512), directories included
};

void write_json(base::JsonWriter& w, const DirSize& s);

// The command: a remote path goes to its connection, anything else is measured locally
// on the blocking pool.
[[nodiscard]] Result<DirSize> dir_size(ipc::App& app, std::shared_ptr<conn::Registry> reg, std::string path);

// The local and in-archive measurement; blocks for as long as the walk takes.
[[nodiscard]] Result<DirSize> dir_size_local(std::string_view path);

// The walk of a local tree: one volume (the root's), symbolic links never followed,
// a multiply-linked file counted once. A root whose status cannot be read gives 0/0.
// Directories are walked by several threads of the blocking pool at once; the figures
// do not depend on the order of the walk.
[[nodiscard]] DirSize disk_usage(std::string_view root);

}  // namespace fs
