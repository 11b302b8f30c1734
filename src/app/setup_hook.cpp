#include "app/setup_hook.hpp"

#include "app/rescue_store.hpp"
#include "rescue/listener_start.hpp"
#include "rescue/filing.hpp"
#include "shell/app_menu.hpp"
#include "shell/shell_app.hpp"

namespace app {

base::Status setup_hook(shell::ShellApp& shell) {
  if (auto menu = appmenu::install(shell); !menu) return menu;

  // Without a config dir the program runs on without the rescue store's file and
  // without the automatic listener.
  const auto config_dir = shell.config_dir();
  if (!config_dir) return {};

  // The store's file is read here, before any command can arrive; re-verifying the
  // failed downloads reads whole files, so it runs in the spawned task, ahead of the
  // filing, off the window's thread.
  auto store = open_rescue_store(shell, RescueOpen::at_start);
  if (store) rescue::spawn_start_up(store);

  // The listener at launch when its preference says so; its failures are silent (the
  // user can start it from the rescue view).
  auto listener = shell.state().get<rescue::Listener>();
  if (store && listener) rescue::start_listener_at_launch(*config_dir, std::move(store), std::move(listener));
  return {};
}

}  // namespace app
