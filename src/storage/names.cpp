/*
 * Checks single names and slash-separated relative paths, and gives their normal and split forms.
 * valid_relative_path applies valid_name to each segment, while the trimming and splitting helpers
 * work on '/' alone and check nothing.
 */
#include "storage/names.hpp"

namespace storage {

bool valid_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool valid_relative_path(std::string_view path) {
  // Only one trailing slash is dropped, so "a//" keeps an empty last segment and is refused, as is
  // "a//b".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!valid_name(seg)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// For example, "/a/b/" gives "a/b/" and "///" gives "".
std::string normal_root(std::string_view root) {
  while (!root.empty() && root.front() == '/') root.remove_prefix(1);
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  if (root.empty()) return {};
  return std::string(root) + "/";
}

std::string folder_form(std::string_view folder) {
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) return {};
  return std::string(folder) + "/";
}

// For example, "a/b/" gives "b/" and "b" gives "b".
std::string last_segment(std::string_view path) {
  bool dir = !path.empty() && path.back() == '/';
  std::string_view p = dir ? path.substr(0, path.size() - 1) : path;
  std::size_t slash = p.rfind('/');
  std::string name(slash == std::string_view::npos ? p : p.substr(slash + 1));
  if (dir) name.push_back('/');
  return name;
}

// For example, "a/b/c/" gives "a/b/" and "a" gives "".
std::string parent_folder(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

}  // namespace storage
