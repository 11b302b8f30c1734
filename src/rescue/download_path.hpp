#pragma once
// Which reported download paths the bridge may read: the browser saves into the user's
// download folder, and nothing outside it is verified, filed or moved on a peer's word.
#include <string>

#include "base/result.hpp"

namespace rescue {

inline constexpr const char* kDownloadPathRefused = "download path not allowed";

// XDG_DOWNLOAD_DIR of user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config), else ~/Downloads.
[[nodiscard]] std::string download_dir();

// True when `path` is absolute and names a regular file (not a link) owned by this user
// whose real path lies, by whole path components, inside the real download folder.
[[nodiscard]] bool download_path_allowed(const std::string& path, const std::string& download_folder);

}  // namespace rescue
