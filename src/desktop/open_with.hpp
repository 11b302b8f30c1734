#pragma once
// Open With: the applications for a file, opening files with one, and the chooser.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/app_choice.hpp"
#include "platform/applications.hpp"

namespace desktop {

inline constexpr int kAppIconSize = 32;

// Pool threads: the desktop is asked on the blocking pool, icons are drawn on the main
// thread.
[[nodiscard]] Result<std::vector<AppChoice>> open_with_apps(std::shared_ptr<platform::Applications> apps,
                                                            std::string path);

// `app` must be a .desktop file that loads as an application: a bare program path would
// run any program on the user's files.
[[nodiscard]] base::Status open_with(std::shared_ptr<platform::Applications> apps, std::string app,
                                     std::vector<std::string> paths);

// The chosen application's .desktop file, or null when the user cancelled.
[[nodiscard]] Result<std::optional<std::string>> choose_app(std::shared_ptr<platform::Applications> apps);

}  // namespace desktop
