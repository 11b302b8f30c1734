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

// Refuses, as "<path>: <cause>", a path that names the photos:// folder (with
// `photos_cause`) or that is relative ("not an absolute path"), which would resolve against
// wherever the program happens to run. Anything else passes, remote paths included.
[[nodiscard]] Status refuse_photos_or_relative(const std::string& path, std::string_view photos_cause);

}  // namespace base
