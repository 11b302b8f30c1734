#include "xfer/remote_commands.hpp"

#include "base/path_kinds.hpp"
#include "base/runtime.hpp"
#include "xfer/endpoint.hpp"

namespace xfer {

base::Status make_dir_remote(const Context& ctx, std::shared_ptr<conn::Registry> reg, std::string parent,
                             std::string name) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) return base::fail("Invalid folder name");
  // Connecting and every request block: off the task threads.
  return base::Runtime::global().run_blocking([&]() -> base::Status {
    auto at = resolve(ctx, *reg, parent);
    if (!at) return base::fail(at.error());
    return mkdir(child(*at, name));
  });
}

base::Status delete_remote_permanent(const Context& ctx, std::shared_ptr<conn::Registry> reg,
                                     std::vector<std::string> paths) {
  for (const std::string& p : paths)
    if (!base::is_remote(p)) return base::fail(kRemoteOnly);
  if (auto chosen = base::refuse_folder_delete(paths); !chosen) return chosen;
  if (paths.empty()) return {};
  return base::Runtime::global().run_blocking([&]() -> base::Status {
    for (const std::string& p : paths) {
      auto e = resolve(ctx, *reg, p);
      if (!e) return base::fail(e.error());
      auto folder = is_dir(*e);
      if (!folder) return base::fail(folder.error());
      if (auto st = *folder ? delete_dir(*e) : delete_file(*e); !st) return st;
    }
    return {};
  });
}

}  // namespace xfer
