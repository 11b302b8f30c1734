#pragma once
// Open With: the applications for a file, opening files with one, and the chooser.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/app_choice.hpp"
#include "platform/applications.hpp"
#include "platform/launcher.hpp"

namespace desktop {

inline constexpr int kAppIconSize = 32;

// Pool threads: the desktop is asked on the blocking pool, icons are drawn on the main
// thread.
[[nodiscard]] Result<std::vector<AppChoice>> open_with_apps(std::shared_ptr<platform::Applications> apps,
                                                            std::string path);

// The Debian alternative for the user's terminal, started by its fixed path.
inline constexpr const char* kSystemTerminal = "x-terminal-emulator";
inline constexpr const char* kSystemTerminalProgram = "/usr/bin/x-terminal-emulator";

// `app` must be a .desktop file that loads as an application: a bare program path would
// run any program on the user's files. A terminal (kSystemTerminal, or a .desktop file
// of the terminal category) given one folder starts in that folder with no argument.
[[nodiscard]] base::Status open_with(std::shared_ptr<platform::Applications> apps,
                                     std::shared_ptr<platform::Launcher> launcher, std::string app,
                                     std::vector<std::string> paths);

// The chosen application's .desktop file, or null when the user cancelled.
[[nodiscard]] Result<std::optional<std::string>> choose_app(std::shared_ptr<platform::Applications> apps);

}  // namespace desktop
