#pragma once
#include "base/result.hpp"

namespace shell {

class ShellApp;

// Runs once on the main thread after the window exists, before any command is handled:
// installs the menu (a failure aborts start-up), then the photo-rescue start steps.
[[nodiscard]] base::Status setup_hook(ShellApp& shell);

}  // namespace shell
