#pragma once
// The desktop's applications: which can open a file, their icons, launching one with
// files, and the user's own pick of an application.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

// One application able to open a file, as the desktop lists it.
struct AppEntry {
  std::string name;          // display name
  std::string desktop_file;  // absolute path of its .desktop file
  bool is_default = false;
  std::string icon;  // opaque icon reference for icon_png; empty when it has none
};

class Applications {
 public:
  virtual ~Applications() = default;

  // Any thread. The applications for the file's content type in the desktop's order,
  // each desktop file once.
  [[nodiscard]] virtual std::vector<AppEntry> apps_for(const std::string& path) = 0;

  // Main thread. The icon drawn at size × size pixels as PNG bytes; nullopt when it
  // cannot be found or drawn.
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> icon_png(const std::string& icon, int size) = 0;

  // Any thread. Succeeds when the desktop file loads as an application.
  [[nodiscard]] virtual base::Status check_application(const std::string& desktop_file) = 0;

  // Any thread. When the desktop file is an application whose categories hold
  // "TerminalEmulator": its command line without field codes, the program as an
  // absolute path. Nullopt for any other file.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> terminal_command(const std::string& desktop_file) = 0;

  // Any thread. Starts the application with the files (absolute paths); does not wait
  // for it to exit. The error is the desktop's own text.
  [[nodiscard]] virtual base::Status launch(const std::string& desktop_file, const std::vector<std::string>& paths) = 0;

  // Main thread. Shows the application chooser without blocking; `done` runs once on
  // the main thread with the chosen desktop file, nullopt when the user cancelled, or
  // an error when no chooser can be shown.
  using ChooseDone = std::function<void(Result<std::optional<std::string>>)>;
  virtual void choose(ChooseDone done) = 0;
};

}  // namespace platform
