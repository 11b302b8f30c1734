#include "base/rename_no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/paths.hpp"

namespace base {
namespace {

static_assert(ENOTSUP == EOPNOTSUPP, "one answer for an operation the file system lacks");

constexpr unsigned long kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC

// The exclusive rename is missing: an old kernel (ENOSYS) or a file system without the
// flag (EINVAL, EOPNOTSUPP).
bool no_exclusive_rename(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

bool on_fuse(int dir, const std::string& name) {
  struct statfs fs {};
  int rc = 0;
  if (dir == AT_FDCWD) {
    const std::string folder = parent_of(name).value_or("");
    rc = ::statfs(folder.empty() ? "." : folder.c_str(), &fs);
  } else {
    rc = ::fstatfs(dir, &fs);
  }
  return rc == 0 && static_cast<unsigned long>(fs.f_type) == kFuseMagic;
}

// No hard link can be made there: EPERM (the item is a folder, the file system has none,
// or link protection keeps another user's file from being linked), the call is missing
// (ENOSYS, EOPNOTSUPP), or a FUSE mount answers EIO for the operation it lacks. The
// check and the rename are then the one way left, as they were before links were tried.
bool no_hard_links(int err, int to_dir, const std::string& to_name) {
  if (err == EPERM || err == ENOSYS || err == EOPNOTSUPP) return true;
  return err == EIO && on_fuse(to_dir, to_name);
}

}  // namespace

int rename_no_replace_between(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name) {
  const char* from = from_name.c_str();
  const char* to = to_name.c_str();
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (!no_exclusive_rename(err)) return err;
  if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
    if (::unlinkat(from_dir, from, 0) == 0) return 0;
    err = errno;
    ::unlinkat(to_dir, to, 0);  // the item stays under its old name only
    return err;
  }
  err = errno;
  if (!no_hard_links(err, to_dir, to_name)) return err;
  struct stat st {};
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  return rename_no_replace_between(AT_FDCWD, from, AT_FDCWD, to);
}

int rename_no_replace_at(int from_dir, const std::string& from_name, const std::string& to) {
  return rename_no_replace_between(from_dir, from_name, AT_FDCWD, to);
}

}  // namespace base
