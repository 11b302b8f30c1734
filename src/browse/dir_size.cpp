#include "browse/dir_size.hpp"

#include <exception>

#include "base/runtime.hpp"
#include "browse/archive_branch.hpp"
#include "browse/branch.hpp"
#include "browse/remote_branch.hpp"

namespace browse {

Result<fs::DirSize> dir_size(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg, std::string path) {
  const Branch branch = branch_of(path);
  if (branch.kind == Branch::Kind::remote) return dir_size_remote(ctx, *reg, path);
  if (branch.kind != Branch::Kind::photos) {
    if (auto absolute = absolute_local(path); !absolute) return base::fail(absolute.error());
  }
  try {
    return base::Runtime::global().run_blocking([&]() -> Result<fs::DirSize> {
      if (branch.kind == Branch::Kind::archive) return dir_size_in_archive(branch.inside);
      // A photos:// path is no existing local path: the walk gives zero figures.
      return fs::disk_usage(path);
    });
  } catch (const std::exception& e) {
    // The walk itself never throws; this is the pool failing (out of memory or threads).
    return base::fail(e.what());
  }
}

}  // namespace browse
