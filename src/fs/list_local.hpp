#pragma once
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fs/listing.hpp"

namespace fs {

// One local folder: canonical path and parent, one entry per readable folder entry in
// the order the file system yields them (links not followed, nothing sorted), and the
// volume's free and total space. The path is taken as the local file system's, ".zip!"
// or not (browse/ decides which paths come here).
[[nodiscard]] Result<Listing> list_local(std::string_view path);

// The absolute path with ".", ".." and every link resolved, as list_local resolves the
// folder it lists; the path must exist.
[[nodiscard]] Result<std::string> canonical_local(std::string_view path);

}  // namespace fs
