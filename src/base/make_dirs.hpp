#pragma once
#include <sys/types.h>

#include <string>

namespace base {

// mkdir -p: creates `path` and every missing ancestor, each with `mode` (before the
// umask); an existing folder is fine. Answers 0 or the errno of the step that failed
// (EEXIST when `path` is there but is no folder); `failed_at`, when given, receives the
// path that step was about.
[[nodiscard]] int make_dirs(const std::string& path, mode_t mode = 0777, std::string* failed_at = nullptr);

}  // namespace base
