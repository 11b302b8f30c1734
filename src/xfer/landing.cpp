#include "xfer/landing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "base/paths.hpp"
#include "base/unique_fd.hpp"

namespace xfer {
namespace {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    const auto slash = p.find('/', i);
    const auto end = slash == std::string_view::npos ? p.size() : slash;
    const auto part = p.substr(i, end - i);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return out;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Both paths reach the same item: the items themselves, or what their links lead to.
bool same_item(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && same_inode(sa, sb)) return true;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_inode(sa, sb);
}

// The nearest folder at or above `path` that exists (the engine creates the rest).
base::UniqueFd open_nearest_folder(std::string path) {
  for (;;) {
    base::UniqueFd fd(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd) return fd;
    auto up = base::parent_of(path);
    if (!up) return base::UniqueFd();
    path = std::move(*up);
  }
}

// `folder` is `dir` or one of its ancestors, following the physical ".." chain so that
// links inside `dir` lead to where they really are.
bool folder_contains(const struct stat& folder, const std::string& dir) {
  base::UniqueFd fd = open_nearest_folder(dir);
  while (fd) {
    struct stat here {};
    if (::fstat(fd.get(), &here) != 0) return false;
    if (same_inode(here, folder)) return true;
    base::UniqueFd up(::openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up || ::fstat(up.get(), &above) != 0 || same_inode(above, here)) return false;  // the root
    fd = std::move(up);
  }
  return false;
}

}  // namespace

bool same_path_text(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return components(a) == components(b);
}

base::Status check_landing(const std::string& src, const std::string& target) {
  if (same_path_text(src, target) || same_item(src, target)) return base::fail(kSameItem);
  struct stat s {};
  if (::lstat(src.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return {};
  const auto target_dir = base::parent_of(target);
  if (target_dir && folder_contains(s, *target_dir)) return base::fail(src + ": a folder cannot be copied or moved into itself");
  return {};
}

}  // namespace xfer
