#pragma once
// Checks of the paths callers hand the clients. A path is relative to the connection's
// root; a segment that is empty, "." or ".." could reach outside the root on a server
// with real folders, so such a path is refused before any request is made.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace storage {

// "" (the root) or a relative path of valid segments, a folder's with a trailing "/".
[[nodiscard]] Result<std::string> checked_path(std::string_view path);
// As checked_path, in folder form ("" or ending in "/").
[[nodiscard]] Result<std::string> checked_folder(std::string_view path);
// A file path: not the root, no trailing "/".
[[nodiscard]] Result<std::string> checked_file(std::string_view path);

}  // namespace storage
