/*
 * Renames a local item within its own folder. Remote and photo-library paths are refused and the
 * new name is validated first. A status check plus a no-replace rename keep an existing item from
 * being overwritten, and every failure comes back as a message in the Status.
 */
#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/path_kinds.hpp"
#include "base/paths.hpp"
#include "base/rename_no_replace.hpp"
#include "fs/folder_ops.hpp"
#include "fs/names.hpp"

namespace fs {

base::Status rename_path(std::string path, std::string new_name) {
  if (base::is_remote(path)) return base::fail(std::string(base::kLocalOnly));
  if (auto local = base::refuse_photos_or_relative(path, "items of the photo library cannot be renamed here"); !local) {
    return local;
  }
  if (!is_valid_new_name(new_name)) return base::fail("Invalid name");
  const auto parent = base::parent_of(path);
  // parent_of answers none for the root, which has no folder to rename within.
  if (!parent) return base::fail("Cannot rename root");
  const std::string target = base::join_path(*parent, new_name);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return base::fail(new_name + " already exists");
  // The rename itself refuses a name taken after the check.
  const int err = base::rename_no_replace(path, target);
  if (err == EEXIST) return base::fail(new_name + " already exists");
  if (err != 0) return base::fail(base::os_error_text(err));
  return {};
}

}  // namespace fs
