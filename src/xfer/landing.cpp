/*
 * Checks whether a copy or move would land on its own source or inside it, comparing paths first
 * as text and then by device and inode, and picks the name an archive item takes in its
 * destination folder.
 */
#include "xfer/landing.hpp"

#include <sys/stat.h>

#include <vector>

#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "fs/fs_ops.hpp"

namespace xfer {
std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    const auto slash = p.find('/', i);
    const auto end = slash == std::string_view::npos ? p.size() : slash;
    const auto part = p.substr(i, end - i);
    // Empty and "." parts are dropped, so "a//./b/" gives {"a","b"}; ".." is kept, so "a/../b" and
    // "b" differ.
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return out;
}

namespace {

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Both paths reach the same item: the items themselves, or what their links lead to.
bool same_item(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // lstat catches two paths to the same entry; stat then compares what links lead to.
  if (::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && same_inode(sa, sb)) return true;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_inode(sa, sb);
}

}  // namespace

bool same_path_text(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return path_components(a) == path_components(b);
}

base::Status check_landing(const std::string& src, const std::string& target) {
  if (same_path_text(src, target) || same_item(src, target)) return base::fail(kSameItem);
  struct stat s {};
  // Only a folder can land inside itself; a file or a failed lstat passes.
  if (::lstat(src.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return {};
  if (fs::lands_inside(src, target))
    return base::fail(base::lossy_utf8(src) + ": a folder cannot be copied or moved into itself");
  return {};
}

std::string archive_item_target(const std::string& dest_dir, std::string_view inner) {
  const auto slash = inner.rfind('/');
  std::string_view name = slash == std::string_view::npos ? inner : inner.substr(slash + 1);
  // "a/b" gives "b"; a trailing "/", "." or ".." leaves no usable name, so "item" is used.
  if (name.empty() || name == "." || name == "..") name = "item";
  return base::join_path(dest_dir, name);
}

}  // namespace xfer
