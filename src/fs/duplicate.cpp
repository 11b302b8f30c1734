#include "base/path_kinds.hpp"
#include "fs/copy_engine.hpp"
#include "fs/folder_ops.hpp"

namespace fs {

base::Status duplicate_paths(std::vector<std::string> paths) {
  if (auto local = base::refuse_remote(paths); !local) return local;
  for (const std::string& path : paths) {
    if (auto local = base::refuse_photos_or_relative(path, "items of the photo library cannot be duplicated here");
        !local) {
      return local;
    }
  }
  const ProgressFn quiet = [](Job&, const std::string&) {};
  // An item passed over (a link loop) is reported once every duplicate is made.
  std::string passed_over;
  for (const std::string& path : paths) {
    // A job of its own: nothing can cancel it and it has no decisions.
    Job job;
    if (auto copied = copy_node(path, unique_name(path), job, quiet); !copied) return copied;
    if (passed_over.empty()) passed_over = std::move(job.passed_over);
  }
  if (!passed_over.empty()) return base::fail(passed_over);
  return {};
}

}  // namespace fs
