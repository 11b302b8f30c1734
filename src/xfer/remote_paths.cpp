#include "xfer/remote_paths.hpp"

namespace xfer {

bool involves_remote(const std::vector<std::string>& sources, std::string_view dest_dir) {
  for (const auto& s : sources) {
    if (base::is_remote(s)) return true;
  }
  return base::is_remote(dest_dir);
}

}  // namespace xfer
