/*
 * Small helpers for the engine's operations: error text with a UTF-8 path, forcing a folder's
 * entries to disk, listing a folder's names, and testing containment by resolved paths.
 * lands_inside resolves both paths through realpath, placing a missing `inner` at its nearest
 * ancestor that exists.
 */
#include "fs/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace fs {
namespace {

std::optional<std::string> resolved(const std::string& path) {
  // With a null buffer realpath allocates its result, which must be freed with free.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::string error_at(const std::string& path, int err) { return base::os_error_at(base::lossy_utf8(path), err); }

int flush_folder(int dir) {
  // The folder is reopened read-only so that a path-only descriptor, which fsync does not accept,
  // can be passed in.
  const base::UniqueFd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno;
  return ::fsync(folder.get()) == 0 ? 0 : errno;
}

Result<std::vector<std::string>> folder_names(const std::string& path) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, Closer> dir(::opendir(path.c_str()));
  if (!dir) return base::fail(error_at(path, errno));
  std::vector<std::string> names;
  // readdir answers null both at the end and on error, so a failure part-way keeps the names read
  // so far.
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  return names;
}

bool lands_inside(const std::string& outer, const std::string& inner) {
  const auto real_outer = resolved(outer);
  if (!real_outer) return false;
  std::optional<std::string> probe = inner;
  std::optional<std::string> real_inner;
  // A missing `inner` is climbed upward, "/a/new/x" to "/a/new" to "/a", until a path resolves or
  // parent_of yields none or an empty one.
  while (probe && !probe->empty()) {
    real_inner = resolved(*probe);
    if (real_inner) break;
    probe = base::parent_of(*probe);
  }
  if (!real_inner) return false;
  if (*real_inner == *real_outer || *real_outer == "/") return true;
  // The appended "/" keeps "/a/bc" from counting as inside "/a/b".
  return real_inner->starts_with(*real_outer + "/");
}

}  // namespace fs
