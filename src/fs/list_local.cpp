/*
 * Resolves a local path to its canonical form and reads that folder into a Listing: its entries,
 * the volume's free and total space, its parent and the time the whole read took. canonical_local
 * is also used by list_first_screen_local, so both resolve a folder the same way.
 */
#include "fs/list_local.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "fs/folder_entries.hpp"
#include "fs/stat_fields.hpp"

namespace fs {
namespace {

using Clock = std::chrono::steady_clock;

base::u128 elapsed_ms(Clock::time_point start) {
  // A negative count is clamped to zero, and nanoseconds are floored to whole milliseconds, so
  // 1,999,999 ns gives 1.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return static_cast<base::u128>(ns < 0 ? 0 : ns) / 1'000'000;
}

void read_space(int dir_fd, Listing& l) {
  struct statvfs vfs {};
  // When statvfs fails, both space fields are left as they were.
  if (::fstatvfs(dir_fd, &vfs) != 0) return;
  // Free space counts f_bavail, the blocks available to unprivileged processes, not every free
  // block.
  l.free_bytes = saturating_product(vfs.f_bavail, vfs.f_frsize);
  l.total_bytes = saturating_product(vfs.f_blocks, vfs.f_frsize);
}

}  // namespace

Result<std::string> canonical_local(std::string_view path) {
  // A NUL byte would silently cut the path short; no such file can exist.
  if (path.find('\0') != std::string_view::npos) return base::fail(base::os_error_at(path, EINVAL));
  // With a null buffer, realpath allocates its result, which std::free releases here; it fails
  // when any component is missing.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!real) return base::fail(base::os_error_at(path, errno));
  return std::string(real.get());
}

Result<Listing> list_local(std::string_view path) {
  const auto start = Clock::now();
  auto real = canonical_local(path);
  if (!real) return std::unexpected(std::move(real).error());

  Listing l;
  l.path = *real;
  const base::UniqueFd dir(::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The message uses lossy UTF-8 because a canonical path may hold bytes that are not valid UTF-8.
  if (!dir) return base::fail(base::os_error_at(base::lossy_utf8(l.path), errno));

  l.entries = folder_entries(dir.get());
  // Reading space through the open descriptor describes the volume that holds this folder.
  read_space(dir.get(), l);
  l.parent = base::parent_of(l.path);
  l.walk_ms = elapsed_ms(start);
  return l;
}

}  // namespace fs
