/*
 * Checks caller paths before any request: leading slashes are dropped, an empty result is the
 * root, and every other segment must be valid. The folder and file forms build on checked_path.
 */
#include "storage/paths.hpp"

#include "storage/names.hpp"

namespace storage {

Result<std::string> checked_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::string();
  if (!valid_relative_path(path)) return base::fail(std::string(path) + ": not a valid path inside the connection");
  return std::string(path);
}

Result<std::string> checked_folder(std::string_view path) {
  auto p = checked_path(path);
  if (!p) return p;
  return folder_form(*p);
}

Result<std::string> checked_file(std::string_view path) {
  auto p = checked_path(path);
  if (!p) return p;
  // The error names "/" when the caller passed an empty path.
  if (p->empty() || p->back() == '/') return base::fail(std::string(path.empty() ? "/" : path) + ": not a file path");
  return p;
}

}  // namespace storage
