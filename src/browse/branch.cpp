/*
 * Decides a path's branch from its text alone, testing photos, then remote, then the archive
 * split; anything else stays local.
 */
#include "browse/branch.hpp"

#include <string>

#include "base/path_kinds.hpp"

namespace browse {

Branch branch_of(std::string_view path) {
  Branch branch;
  if (base::is_photos_path(path)) {
    branch.kind = Branch::Kind::photos;
  } else if (base::is_remote(path)) {
    branch.kind = Branch::Kind::remote;
  } else if (auto inside = archive::split_virtual(path)) {
    branch.kind = Branch::Kind::archive;
    branch.inside = std::move(*inside);
  }
  return branch;
}

base::Status absolute_local(std::string_view path) {
  // Only a leading '/' counts, so an empty path fails too.
  if (path.starts_with('/')) return {};
  return base::fail(std::string(path) + ": not an absolute path");
}

}  // namespace browse
