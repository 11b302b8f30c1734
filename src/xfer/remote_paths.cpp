#include "xfer/remote_paths.hpp"

namespace xfer {

bool involves_remote(const std::vector<std::string>& sources, std::string_view dest_dir) {
  const auto remote = [](std::string_view p) { return p.starts_with("ovk://"); };
  for (const auto& s : sources) {
    if (remote(s)) return true;
  }
  return remote(dest_dir);
}

}  // namespace xfer
