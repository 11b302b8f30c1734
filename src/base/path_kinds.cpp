#include "base/path_kinds.hpp"

#include "base/utf8.hpp"

namespace base {

Status refuse_photos_or_relative(const std::string& path, std::string_view photos_cause) {
  if (is_photos_path(path)) return fail(lossy_utf8(path) + ": " + std::string(photos_cause));
  if (!path.starts_with('/')) return fail(lossy_utf8(path) + ": not an absolute path");
  return {};
}

}  // namespace base
