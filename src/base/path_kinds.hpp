#pragma once
// The path forms that decide which kind of place a command works on. Each test is a
// plain, case-sensitive comparison at the start of the path.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace base {

inline constexpr std::string_view kRemotePrefix = "ovk://";
inline constexpr std::string_view kPhotosPrefix = "photos://";

// The refusal of the commands that work on local files only.
inline constexpr std::string_view kLocalOnly = "That operation is local-only for now";

// A saved remote connection's place: "ovk://<id>/<path>".
[[nodiscard]] inline bool is_remote(std::string_view path) { return path.starts_with(kRemotePrefix); }

// The photo rescue's virtual folder.
[[nodiscard]] inline bool is_photos_path(std::string_view path) { return path.starts_with(kPhotosPrefix); }

// kLocalOnly when any of the paths is remote; checked before anything is touched.
[[nodiscard]] inline Status refuse_remote(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (is_remote(p)) return fail(std::string(kLocalOnly));
  }
  return {};
}

// The archive notation, "<archive>.zip!" for an archive's root and "<archive>.zip!/<inner>"
// for a place inside it: where the first "!" stands that ends a name ending in ".zip"
// (any case), that is, a "!" the text before which ends in ".zip" and that ends the text
// or is followed by "/" or "\"; npos when none does. A "!" elsewhere belongs to a name:
// "/a/x!y.zip!/d" is the folder d of the archive "/a/x!y.zip", "/a/Hi!/b.zip!" the root
// of "/a/Hi!/b.zip", and everything after the separator is the inner path, so
// "a.zip!/b.zip!/c" is b.zip!/c inside a.zip. Pure text work; the file system is not
// consulted.
[[nodiscard]] std::size_t archive_separator(std::string_view path);
[[nodiscard]] inline bool is_archive_path(std::string_view path) {
  return archive_separator(path) != std::string_view::npos;
}

// Refuses, as "<path>: <cause>", a path that names the photos:// folder (with
// `photos_cause`) or that is relative ("not an absolute path"), which would resolve against
// wherever the program happens to run. Anything else passes, remote paths included.
[[nodiscard]] Status refuse_photos_or_relative(const std::string& path, std::string_view photos_cause);

// refuse_remote, then refuses (naming the path) anything that is not a plain absolute
// local path: an item inside a zip archive, the photos:// folder, or a relative path.
// The guard of the commands that remove local files.
[[nodiscard]] Status refuse_non_local(const std::vector<std::string>& paths);

// Refuses, as "<path>: refusing to delete this folder", a path a delete must never take:
// one whose last segment is "." or ".." (it names a folder above the one shown), the
// root "/", and a connection's root ("ovk://<id>/", "ovk://<id>//"). Trailing "/" aside.
// Pure text work, so it holds before anything is looked at or removed.
[[nodiscard]] Status refuse_folder_delete(const std::vector<std::string>& paths);

// "<path>: not an absolute path" for a relative one, "<path>: not a valid path" for one
// holding a NUL byte: the guard of paths handed to other programs, so none can be read
// as an option.
[[nodiscard]] Status require_absolute(const std::string& path);

}  // namespace base
