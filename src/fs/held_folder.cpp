/*
 * own records the folder's device and inode from fstat. let_go closes an owned descriptor, and
 * take_back later reopens it through a child's ".." and compares that identity. Borrowed
 * descriptors are never closed or reopened.
 */
#include "fs/held_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace fs {

Result<HeldFolder> HeldFolder::own(base::UniqueFd fd, std::string path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(base::os_error_at(base::lossy_utf8(path), errno));
  HeldFolder held;
  held.owned_ = true;
  held.fd_ = std::move(fd);
  held.dev_ = st.st_dev;
  held.ino_ = st.st_ino;
  held.path_ = std::move(path);
  return held;
}

void HeldFolder::let_go() {
  if (owned_) fd_.reset();
}

base::Status HeldFolder::take_back(int child) {
  // A borrowed folder, or one still open, needs nothing and succeeds.
  if (!owned_ || fd_) return {};
  base::UniqueFd up(::openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!up) return base::fail(base::os_error_at(base::lossy_utf8(path_), errno));
  struct stat st {};
  if (::fstat(up.get(), &st) != 0) return base::fail(base::os_error_at(base::lossy_utf8(path_), errno));
  // On a mismatch fd_ stays empty, so the folder remains let go of.
  if (st.st_dev != dev_ || st.st_ino != ino_) {
    return base::fail(base::lossy_utf8(path_) + ": moved while it was worked on");
  }
  fd_ = std::move(up);
  return {};
}

}  // namespace fs
