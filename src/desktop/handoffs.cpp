/*
 * Passes paths on to the file manager, an editor launcher or the window. quick_look and
 * native_info share one helper that makes a file URI and picks the file-manager request by a flag.
 * open_in_editor tries the fixed launcher list in order.
 */
#include "desktop/handoffs.hpp"

#include <sys/stat.h>

#include "base/path_kinds.hpp"
#include "desktop/file_uri.hpp"

namespace desktop {
namespace {

base::Status hand_to_file_manager(platform::FileManager& fm, const std::string& path, bool preview) {
  auto uri = file_uri(path);
  if (!uri) return base::fail(uri.error());
  // A failed request is reported with the path, not the URI, in front of the error.
  auto sent = preview ? fm.preview(*uri) : fm.show_item_properties(*uri);
  if (!sent) return base::fail(path + ": " + sent.error());
  return {};
}

}  // namespace

const std::vector<std::string>& editor_launchers() {
  static const std::vector<std::string> paths = {"/usr/share/code/bin/code", "/usr/bin/code", "/snap/bin/code"};
  return paths;
}

base::Status quick_look(std::shared_ptr<platform::FileManager> fm, std::string path) {
  return hand_to_file_manager(*fm, path, true);
}

base::Status native_info(std::shared_ptr<platform::FileManager> fm, std::string path) {
  return hand_to_file_manager(*fm, path, false);
}

Result<std::string> launch_editor(platform::Launcher& launcher, const std::vector<std::string>& candidates,
                                  const std::string& path) {
  const std::string* found = nullptr;
  for (const auto& c : candidates) {
    struct stat st {};
    // The first candidate that stat can see wins, whatever its type or permissions.
    if (::stat(c.c_str(), &st) == 0) {
      found = &c;
      break;
    }
  }
  // The editor is looked for before the path is checked, so with none installed a relative path
  // also gets "no-editor".
  if (found == nullptr) return base::fail("no-editor");
  if (auto absolute = base::require_absolute(path); !absolute) return base::fail(absolute.error());
  if (auto started = launcher.start({*found, path}, platform::Launcher::Output::inherit); !started) {
    return base::fail(started.error());
  }
  return std::string("VS Code");
}

Result<std::string> open_in_editor(std::shared_ptr<platform::Launcher> launcher, std::string path) {
  return launch_editor(*launcher, editor_launchers(), path);
}

base::Status bring_to_front(platform::Window* window) {
  if (window == nullptr) return base::fail("There is no window to bring to the front");
  window->bring_to_front();
  return {};
}

}  // namespace desktop
