#pragma once
// The installed executable: the file /proc/self/exe named when the program started.
// After an update replaces that file, /proc/self/exe names the old, deleted image, so
// the update and the restart use this path instead.
#include <string>

namespace shell {

// Read once, on the first call (made at start-up); empty when the link cannot be read.
[[nodiscard]] const std::string& installed_executable();

}  // namespace shell
