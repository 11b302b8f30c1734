#pragma once
// Entering the folders a copy writes into without following links. Links in and above
// the folder the user chose are the user's and are followed; every folder a copy makes
// or enters below it is opened relative to the one above with O_NOFOLLOW, so nothing
// lands outside the chosen folder through a link that was (or appeared) there.
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace fs {

// "<path>: refusing to write through a link"
[[nodiscard]] std::string through_link(const std::string& path);

// The folder `name` inside the open folder `at`, created when missing (with `mode`, 0777
// unless told, before the umask) and opened without following a link; `path` is its full
// path for messages. A link there is refused (through_link); anything else that is not a
// folder fails with its OS error. `made`, when given, tells whether this call created the
// folder.
[[nodiscard]] Result<base::UniqueFd> enter_folder(int at, const std::string& name, const std::string& path,
                                                  bool* made = nullptr, unsigned mode = 0777);

// The folder `folder`, which is `root` or lies below it: `root` is created when missing
// and opened by its path, each segment below it is entered with enter_folder.
[[nodiscard]] Result<base::UniqueFd> open_below(const std::string& root, const std::string& folder);

}  // namespace fs
