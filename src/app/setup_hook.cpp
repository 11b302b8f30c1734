#include "app/setup_hook.hpp"

#include "app/rescue_store.hpp"
#include "rescue/filing.hpp"
#include "shell/app_menu.hpp"
#include "shell/shell_app.hpp"

namespace app {

base::Status setup_hook(shell::ShellApp& shell) {
  if (auto menu = appmenu::install(shell); !menu) return menu;

  // Without a config dir the program runs on without the rescue store's file and
  // without the automatic bridge.
  const auto config_dir = shell.config_dir();
  if (!config_dir) return {};

  // The store's file is read here, before any command can arrive; re-verifying the
  // failed downloads reads whole files, so it runs in the spawned task, ahead of the
  // filing, off the window's thread.
  if (auto store = open_rescue_store(shell)) rescue::spawn_start_up(std::move(store));

  // BRIDGE START STEPS go here, with *config_dir and the shared rescue::Bridge from
  // shell.state(): read the bridge preferences and, when autostart is on, take the
  // pairing token and spawn the bridge autostart task (detached).
  (void)config_dir;
  return {};
}

}  // namespace app
