#pragma once
// Which reported download paths the listener may read: the browser saves into the folder
// the rescue accepts downloads from, and nothing outside it is verified, filed or moved
// on a peer's word. A reported file is opened once, walking from that folder without
// following any link, and everything after works on what was opened.
#include <string>

#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "rescue/file_identity.hpp"

namespace rescue {

inline constexpr const char* kDownloadPathRefused = "download path not allowed";

// XDG_DOWNLOAD_DIR of user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config), else ~/Downloads.
[[nodiscard]] std::string download_dir();

// The folder downloads are accepted from: the one the user chose (kept in
// bridge-token.json), else the XDG download folder. A chosen folder that is no longer a
// folder falls back to the default, and says so.
struct AcceptedFolder {
  std::string folder;  // the one in force
  std::string chosen;  // as stored; empty when none was chosen
  bool fell_back = false;
};
[[nodiscard]] AcceptedFolder accepted_download_folder(const std::string& config_dir);
// {"folder","chosen","fell_back"}
void write_json(base::JsonWriter& w, const AcceptedFolder& f);

// Keeps `folder` as the one downloads are accepted from and answers what is then in
// force. Fails, storing nothing, with "<folder>: not an absolute path",
// "<folder>: not a folder", or why bridge-token.json could not be written.
[[nodiscard]] Result<AcceptedFolder> choose_download_folder(const std::string& config_dir, const std::string& folder);

struct OpenedDownload {
  base::UniqueFd fd;  // open for reading
  FileIdentity id;
};

// How the components below the folder are walked: `best` asks the kernel to refuse any
// link on the way (openat2), walking one component at a time where it cannot;
// `by_component` always walks (the fallback, chosen by tests).
enum class Walk { best, by_component };

// Opens `path` when it is absolute, lies by whole components inside `folder` (as given or
// as its real path), and names a regular file owned by this user, reached without
// following a link below the folder. Fails with kDownloadPathRefused.
[[nodiscard]] Result<OpenedDownload> open_download(const std::string& path, const std::string& folder,
                                                   Walk walk = Walk::best);

// True when open_download would accept the path.
[[nodiscard]] bool download_path_allowed(const std::string& path, const std::string& download_folder);

}  // namespace rescue
