#include "app/setup_hook.hpp"

#include "shell/app_menu.hpp"
#include "shell/shell_app.hpp"

namespace app {

base::Status setup_hook(shell::ShellApp& shell) {
  if (auto menu = appmenu::install(shell); !menu) return menu;

  // Without a config dir the program runs on without the rescue store's file and
  // without the automatic bridge.
  const auto config_dir = shell.config_dir();
  if (!config_dir) return {};

  // PHOTO RESCUE START STEPS go here, in this order, with *config_dir and the shared
  // rescue::Store and rescue::Bridge from shell.state(): set the store's file to
  // photos-rescue.json in the config dir, load it, re-verify the failed items, spawn the
  // filing task (detached); read the bridge preferences and, when autostart is on, take
  // the pairing token and spawn the bridge autostart task (detached).
  return {};
}

}  // namespace app
