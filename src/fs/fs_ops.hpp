#pragma once
// Small file-system steps the engine's operations share.
#include <string>
#include <vector>

#include "base/rename_no_replace.hpp"
#include "base/result.hpp"

namespace fs {

// "<path>: <OS error text>" with the path as UTF-8 text.
[[nodiscard]] std::string error_at(const std::string& path, int err);

// The names in a folder in the order the system lists them, without "." and "..";
// an enumeration that fails part-way keeps what was read. Failure: "<path>: <cause>".
[[nodiscard]] Result<std::vector<std::string>> folder_names(const std::string& path);

// Forces the entries of the open folder `dir` (a path-only descriptor will do) to the
// disk; answers 0 or the errno.
[[nodiscard]] int flush_folder(int dir);

// The no-replace rename lives in base/ (the rescue's filing uses it too).
using base::rename_no_replace;

// `inner` is `outer` or lies inside it, comparing resolved paths; a `inner` that does
// not exist yet is placed by its nearest existing ancestor.
[[nodiscard]] bool lands_inside(const std::string& outer, const std::string& inner);

}  // namespace fs
