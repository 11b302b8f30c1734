#include "app/rescue_store.hpp"

#include "base/paths.hpp"
#include "rescue/filing.hpp"
#include "rescue/listener.hpp"
#include "rescue/listener_start.hpp"

namespace app {

std::shared_ptr<rescue::Store> open_rescue_store(ipc::App& app, RescueOpen how) {
  const auto config_dir = app.config_dir();
  if (!config_dir) return nullptr;
  auto store = app.state().get<rescue::Store>();
  if (!store) return nullptr;
  store->set_path(base::join_path(*config_dir, kRescueFileName));
  if (how == RescueOpen::at_start) {
    store->load();
  } else {
    store->load_as_is();
  }
  return store;
}

void start_rescue(ipc::App& app) {
  const auto config_dir = app.config_dir();
  if (!config_dir) return;

  // The store's file is read here, before any command can arrive; re-verifying the
  // failed downloads reads whole files, so it runs in the spawned task, ahead of the
  // filing, off the window's thread.
  auto store = open_rescue_store(app, RescueOpen::at_start);
  if (store) rescue::spawn_start_up(store);

  // The listener at launch when its preference says so; its failures are silent (the
  // user can start it from the rescue view).
  auto listener = app.state().get<rescue::Listener>();
  if (store && listener) rescue::start_listener_at_launch(*config_dir, std::move(store), std::move(listener));
}

}  // namespace app
