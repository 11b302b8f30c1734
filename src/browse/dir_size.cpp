#include "fs/dir_size.hpp"

#include <exception>

#include "base/runtime.hpp"
#include "fs/archive_branch.hpp"
#include "base/path_kinds.hpp"
#include "fs/remote_branch.hpp"

namespace fs {

void write_json(base::JsonWriter& w, const DirSize& s) {
  w.begin_object();
  w.field("files", s.files);
  w.field("bytes", s.bytes);
  w.end_object();
}

Result<DirSize> dir_size_local(std::string_view path) {
  if (auto in_archive = dir_size_in_archive(path)) return std::move(*in_archive);
  return disk_usage(path);
}

Result<DirSize> dir_size(ipc::App& app, std::shared_ptr<conn::Registry> reg, std::string path) {
  if (base::is_remote(path)) return dir_size_remote(app, *reg, path);
  try {
    return base::Runtime::global().run_blocking([&path] { return dir_size_local(path); });
  } catch (const std::exception& e) {
    // The walk itself never throws; this is the pool failing (out of memory or threads).
    return base::fail(e.what());
  }
}

}  // namespace fs
