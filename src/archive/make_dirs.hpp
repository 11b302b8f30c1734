#pragma once
#include <string>

namespace archive {

// mkdir -p: creates `path` and every missing ancestor with `mode` (before the umask).
// Answers 0 or the errno of the step that failed.
[[nodiscard]] int make_dirs(const std::string& path, unsigned mode = 0777);

}  // namespace archive
