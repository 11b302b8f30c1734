/*
 * Marks every descriptor from a given number up as close-on-exec with one close_range call. When
 * that call fails, it walks /proc/self/fd instead and sets the flag on each descriptor listed
 * there.
 */
#include "base/close_on_exec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/os_error.hpp"

namespace base {
namespace {

// Older kernels lack the flag: each descriptor listed in /proc/self/fd is marked alone.
Status mark_listed(int first) {
  static constexpr const char* kList = "/proc/self/fd";
  DIR* dir = ::opendir(kList);
  if (dir == nullptr) return fail(os_error_at(kList, errno));
  const int own = ::dirfd(dir);
  Status status;
  while (const dirent* e = ::readdir(dir)) {
    int fd = -1;
    const char* end = e->d_name + std::strlen(e->d_name);
    // Skips names that are not whole numbers (such as "." and ".."), descriptors below first, and
    // the listing's own descriptor, which closedir closes anyway.
    if (std::from_chars(e->d_name, end, fd).ptr != end || fd < first || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    // Keeps going after a failure, so every other descriptor is still marked; only the first error
    // is reported.
    if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0 && status) status = fail(os_error_at(kList, errno));
  }
  ::closedir(dir);
  return status;
}

}  // namespace

Status close_on_exec_from(int first) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return {};
  return mark_listed(first);
}

}  // namespace base
