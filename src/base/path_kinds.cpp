/*
 * Text-only guards that turn unacceptable paths into failed Status values, each message naming the
 * offending path; archive_separator finds the zip notation that is_archive_path and
 * refuse_non_local rely on. No guard looks at the file system, so each can run before anything is
 * touched.
 */
#include "base/path_kinds.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace base {
namespace {

Status refuse(const std::string& path, std::string_view cause) {
  return fail(lossy_utf8(path) + ": " + std::string(cause));
}

// A root of its place or a dot segment: the path without its trailing "/" is empty or
// ends in "." or "..".
bool names_root_or_dot(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Empty after trimming means a root: "///" trims to "" and is refused, as is "/a/.." whose last
  // segment is "..".
  return path.empty() || last == "." || last == "..";
}

// The part of "ovk://<id>/<rest>" inside the connection: "" for the connection itself.
std::string_view inside_connection(std::string_view path) {
  path.remove_prefix(kRemotePrefix.size());
  const auto slash = path.find('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
}

}  // namespace

std::size_t archive_separator(std::string_view path) {
  for (auto bang = path.find('!'); bang != std::string_view::npos; bang = path.find('!', bang + 1)) {
    // A "!" followed by any other character belongs to a file name, so the search moves on to the
    // next "!".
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

Status refuse_folder_delete(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    // Remote paths are judged by their part inside the connection, so a connection's root counts
    // as a root.
    if (names_root_or_dot(is_remote(p) ? inside_connection(p) : std::string_view(p))) {
      return refuse(p, "refusing to delete this folder");
    }
  }
  return {};
}

Status require_absolute(const std::string& path) {
  if (!path.starts_with('/')) return fail(path + ": not an absolute path");
  if (path.find('\0') != std::string::npos) return fail(path + ": not a valid path");
  return {};
}

}  // namespace base
