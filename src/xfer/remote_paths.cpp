/*
 * Applies the same path tests to planning and starting: involves_remote chooses the engine, and
 * refuse_unplaceable rejects bad local paths.
 */
#include "xfer/remote_paths.hpp"

namespace xfer {

bool involves_remote(const std::vector<std::string>& sources, std::string_view dest_dir) {
  for (const auto& s : sources) {
    if (base::is_remote(s)) return true;
  }
  return base::is_remote(dest_dir);
}

base::Status refuse_unplaceable(const std::vector<std::string>& sources, const std::string& dest_dir) {
  for (const auto& s : sources) {
    // Remote sources are never tested here; only local ones can be photo-library or relative
    // paths.
    if (base::is_remote(s)) continue;
    if (auto ok = base::refuse_photos_or_relative(s, "items of the photo library cannot be copied or moved here");
        !ok) {
      return ok;
    }
  }
  if (base::is_remote(dest_dir)) return {};
  return base::refuse_photos_or_relative(dest_dir, "files cannot be copied or moved into the photo library here");
}

}  // namespace xfer
