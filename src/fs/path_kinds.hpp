#pragma once
// The path forms that decide which kind of place a command reads. Each test is a plain,
// case-sensitive comparison at the start of the path.
#include <string_view>

namespace fs {

inline constexpr std::string_view kRemotePrefix = "ovk://";
inline constexpr std::string_view kPhotosPrefix = "photos://";

// A saved remote connection's place: "ovk://<id>/<path>".
[[nodiscard]] inline bool is_remote(std::string_view path) { return path.starts_with(kRemotePrefix); }

// The photo rescue's virtual folder.
[[nodiscard]] inline bool is_photos_path(std::string_view path) { return path.starts_with(kPhotosPrefix); }

}  // namespace fs
