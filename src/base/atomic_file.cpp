#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/temp_sibling.hpp"
#include "base/unique_fd.hpp"

namespace base {
namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// What may stand at the name the new file is renamed over: anything, or, with `shown`,
// only a regular file or nothing.
Status write_over(const std::string& path, const std::string* shown, std::string_view bytes, FileMode mode) {
  const std::string tmp = temp_sibling_name(path);
  const mode_t perms = mode == FileMode::secret ? 0600 : 0666;
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
  if (!fd) return fail(os_error_at(path, errno));
  // A secret is 0600 whatever the umask took away or left.
  Status written = mode == FileMode::secret && ::fchmod(fd.get(), 0600) != 0 ? fail(os_error_text(errno)) : Status{};
  if (written) written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = fail(os_error_text(errno));
  if (written && ::close(fd.release()) != 0) written = fail(os_error_text(errno));
  if (written && shown != nullptr) {
    // As late as it can be: whatever holds the name now is what the rename replaces.
    struct stat st {};
    const bool there = ::lstat(path.c_str(), &st) == 0;
    if (!there && errno != ENOENT) written = fail(os_error_text(errno));
    if (there && !S_ISREG(st.st_mode)) {
      ::unlink(tmp.c_str());
      return fail(*shown + ": not a regular file");
    }
  }
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return fail(path + ": " + written.error());
  }
  return {};
}

}  // namespace

Status write_file_atomic(const std::string& path, std::string_view bytes, FileMode mode) {
  return write_over(path, nullptr, bytes, mode);
}

Status replace_regular_file_atomic(const std::string& path, const std::string& shown, std::string_view bytes,
                                   FileMode mode) {
  return write_over(path, &shown, bytes, mode);
}

}  // namespace base
