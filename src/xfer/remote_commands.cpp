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
    // A link where the folder is to be is never written through.
    return enter_folder(child(*at, name), std::nullopt);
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
      // A link is removed itself, whatever it names.
      auto kind = kind_of(*e);
      if (!kind) return base::fail(kind.error());
      if (auto st = *kind == Kind::folder ? delete_dir(*e) : delete_file(*e); !st) return st;
    }
    return {};
  });
}

}  // namespace xfer
