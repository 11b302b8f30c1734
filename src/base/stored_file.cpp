#include "base/stored_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/rename_no_replace.hpp"

namespace base {
namespace {

// The name a write replaces: the final target of a chain of links, or the path itself.
// A dangling link names the file it would create. Failure: a loop, an unreadable link.
Result<std::string> write_target(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0) return fail(os_error_at(at, errno));
    if (static_cast<std::size_t>(n) >= sizeof buf) return fail(os_error_at(at, ENAMETOOLONG));
    std::string target(buf, static_cast<std::size_t>(n));
    if (!target.starts_with('/')) target = join_path(parent_of(at).value_or("."), target);
    at = std::move(target);
  }
  return fail(os_error_at(path, ELOOP));
}

}  // namespace

std::string stored_file_too_large(const std::string& path) { return path + ": too large"; }

Result<std::optional<StoredText>> read_stored_file(const std::string& path, std::uint64_t max_bytes) {
  // Non-blocking, so a FIFO at the name answers at once instead of waiting for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<StoredText>();
    return fail(os_error_at(path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_at(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(stored_file_too_large(path));
  StoredText out;
  out.stamp = stamp_of(st);
  // Room for the whole file at once: a large file is not copied again as it grows.
  out.text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_at(path, errno));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (out.text.size() + static_cast<std::size_t>(n) > max_bytes) return fail(stored_file_too_large(path));
    out.text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<StoredText>(std::move(out));
}

std::optional<FileStamp> stored_file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

Status write_stored_file(const std::string& path, std::string_view bytes, FileMode mode) {
  auto target = write_target(path);
  if (!target) return fail(target.error());
  return replace_regular_file_atomic(*target, path, bytes, mode);
}

Status set_stored_file_aside(const std::string& path) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string stem = path + ".unreadable-" + std::to_string(ms);
  int err = rename_no_replace(path, stem);
  for (int n = 2; err == EEXIST && n < 100; ++n) err = rename_no_replace(path, stem + "-" + std::to_string(n));
  if (err != 0 && err != ENOENT)
    return fail(path + ": could not keep the unreadable file aside: " + os_error_text(err));
  return {};
}

Result<StoredFileLock> lock_stored_file(const std::string& path, std::chrono::milliseconds patience) {
  const std::string lock_path = path + ".lock";
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd) return fail(os_error_at(lock_path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_at(lock_path, errno));
  if (!S_ISREG(st.st_mode)) return fail(lock_path + ": not a regular file");
  // Polled rather than blocking, so a process stopped while it holds the lock costs a
  // caller its patience, not its thread for ever.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return StoredFileLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(os_error_at(lock_path, errno));
    if (std::chrono::steady_clock::now() >= deadline) return fail(lock_path + ": still held by another process");
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace base
