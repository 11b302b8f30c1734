/*
 * Refuses a deletion that names anything but local absolute paths, reporting the first offending
 * path in lossy UTF-8; remote paths are checked first, then each path for photo library, archive
 * or relative form.
 */
#include "fs/local_only.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace fs {
namespace {

constexpr std::string_view kNotAbsolute = "not an absolute path";

// The archive notation: text before the first "!" that names a ".zip" file.
bool is_archive_path(std::string_view path) {
  const auto bang = path.find('!');
  // Fewer than four bytes before the "!" leave no room for ".zip".
  if (bang == std::string_view::npos || bang < 4) return false;
  // Compared lower-cased, so "A.ZIP!x" counts too.
  return base::to_lower(path.substr(bang - 4, 4)) == ".zip";
}

base::Status refuse(const std::string& path, std::string_view cause) {
  return base::fail(base::lossy_utf8(path) + ": " + std::string(cause));
}

}  // namespace

base::Status refuse_non_local(const std::vector<std::string>& paths) {
  // A failure from the remote check is returned as it is.
  if (auto local = refuse_remote(paths); !local) return local;
  for (const std::string& p : paths) {
    if (is_photos_path(p)) return refuse(p, "items of the photo library cannot be deleted here");
    if (is_archive_path(p)) return refuse(p, "items inside an archive cannot be deleted");
    if (!p.starts_with('/')) return refuse(p, kNotAbsolute);
  }
  return {};
}

}  // namespace fs
