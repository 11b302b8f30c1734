/*
 * enter_folder steps into one segment relative to an already open folder, creating it when missing
 * and refusing a link there. open_below makes and opens the root by its path, checks textually
 * that the target lies under it, then enters each remaining segment in turn. Each level's
 * descriptor replaces the one above, so one folder stays open.
 */
#include "fs/folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/make_dirs.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "fs/fs_ops.hpp"

namespace fs {

std::string through_link(const std::string& path) {
  return base::lossy_utf8(path) + ": refusing to write through a link";
}

Result<base::UniqueFd> enter_folder(int at, const std::string& name, const std::string& path, bool* made,
                                    unsigned mode) {
  // Only the permission bits of `mode` are passed; a zero return means this call made the folder.
  const bool created = ::mkdirat(at, name.c_str(), static_cast<mode_t>(mode & 0777U)) == 0;
  // On EEXIST the name may be a folder, a link or a file; the open below tells them apart.
  if (!created && errno != EEXIST) return base::fail(error_at(path, errno));
  if (made != nullptr) *made = created;
  base::UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  // errno is saved before fstatat can overwrite it, so the message reports the open's failure.
  const int err = errno;
  struct stat st {};
  // Only a name that is itself a link gets the link message; a plain file gives the open's own
  // error.
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return base::fail(through_link(path));
  }
  return base::fail(error_at(path, err));
}

Result<base::UniqueFd> open_below(const std::string& root, const std::string& folder) {
  if (const int err = base::make_dirs(root); err != 0) return base::fail(error_at(root, err));
  base::UniqueFd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return base::fail(error_at(root, errno));
  std::string_view rest = folder;
  // A prefix test alone would let root "/a/b" accept "/a/bc"; the next check rejects that.
  if (!rest.starts_with(root)) return base::fail(error_at(folder, EXDEV));
  rest.remove_prefix(root.size());
  // Root "/a/b" with folder "/a/bc" leaves "c", which neither starts with '/' nor follows a root
  // ending in '/', so it fails with EXDEV. Root "/a/" with "/a/x" leaves "x" and passes.
  if (!rest.empty() && !rest.starts_with('/') && !root.ends_with('/')) return base::fail(error_at(folder, EXDEV));
  std::string path = root;
  while (!rest.empty()) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const auto slash = rest.find('/');
    const std::string seg(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (seg.empty() || seg == ".") continue;
    // ".." could climb above the root, so it is refused rather than entered.
    if (seg == "..") return base::fail(error_at(folder, EINVAL));
    path = base::join_path(path, seg);
    auto next = enter_folder(at.get(), seg, path);
    if (!next) return base::fail(std::move(next).error());
    // Moving the new descriptor in closes the folder above it.
    at = std::move(*next);
  }
  return at;
}

}  // namespace fs
