/*
 * Makes the folder `name` inside a local parent path. Remote, photos and relative parents are
 * refused, as are names holding a slash or backslash, and any failure comes back as a status.
 */
#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/path_kinds.hpp"
#include "base/paths.hpp"
#include "fs/folder_ops.hpp"
#include "fs/names.hpp"

namespace fs {

base::Status make_dir(std::string parent, std::string name) {
  if (base::is_remote(parent)) return base::fail(std::string(base::kLocalOnly));
  if (auto local = base::refuse_photos_or_relative(parent, "folders cannot be made in the photo library here");
      !local) {
    return local;
  }
  if (!is_valid_new_name(name)) return base::fail("Invalid folder name");
  const std::string target = base::join_path(parent, name);
  struct stat st {};
  // An item already at the target is reported by its name. The mode 0777 below is reduced by the
  // process umask.
  if (::stat(target.c_str(), &st) == 0) return base::fail(name + " already exists");
  if (::mkdir(target.c_str(), 0777) != 0) return base::fail(base::os_error_text(errno));
  return {};
}

}  // namespace fs
