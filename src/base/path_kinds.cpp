#include "base/path_kinds.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace base {
namespace {

Status refuse(const std::string& path, std::string_view cause) {
  return fail(lossy_utf8(path) + ": " + std::string(cause));
}

}  // namespace

std::size_t archive_separator(std::string_view path) {
  for (auto bang = path.find('!'); bang != std::string_view::npos; bang = path.find('!', bang + 1)) {
    const bool ends_name = bang + 1 == path.size() || path[bang + 1] == '/' || path[bang + 1] == '\\';
    if (ends_name && ascii_ends_with_nocase(path.substr(0, bang), ".zip")) return bang;
  }
  return std::string_view::npos;
}

Status refuse_photos_or_relative(const std::string& path, std::string_view photos_cause) {
  if (is_photos_path(path)) return refuse(path, photos_cause);
  if (!path.starts_with('/')) return refuse(path, "not an absolute path");
  return {};
}

Status refuse_non_local(const std::vector<std::string>& paths) {
  if (auto local = refuse_remote(paths); !local) return local;
  for (const std::string& p : paths) {
    if (is_photos_path(p)) return refuse(p, "items of the photo library cannot be deleted here");
    if (is_archive_path(p)) return refuse(p, "items inside an archive cannot be deleted");
    if (!p.starts_with('/')) return refuse(p, "not an absolute path");
  }
  return {};
}

Status require_absolute(const std::string& path) {
  if (!path.starts_with('/')) return fail(path + ": not an absolute path");
  if (path.find('\0') != std::string::npos) return fail(path + ": not a valid path");
  return {};
}

}  // namespace base
