/*
 * Runs the start-up steps after the window exists; a menu failure returns early, skipping the
 * rescue start.
 */
#include "shell/setup_hook.hpp"

#include "app/rescue_store.hpp"
#include "shell/app_menu.hpp"
#include "shell/shell_app.hpp"

namespace shell {

base::Status setup_hook(ShellApp& shell) {
  if (auto menu = appmenu::install(shell); !menu) return menu;
  app::start_rescue(shell);
  return {};
}

}  // namespace shell
