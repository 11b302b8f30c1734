#include "app/rescue_store.hpp"

#include <exception>
#include <future>
#include <utility>

#include "base/paths.hpp"
#include "base/runtime.hpp"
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
  auto store = app.state().get<rescue::Store>();
  if (!store) return;
  store->set_path(base::join_path(*config_dir, kRescueFileName));
  auto listener = app.state().get<rescue::Listener>();

  // The stored files are read on the blocking pool, so the window paints its page while
  // they load. The store's item lock is taken there before this returns: every command
  // that reaches the store waits for the load instead of coming before it.
  auto held = std::make_shared<std::promise<void>>();
  auto taken = held->get_future();
  base::Runtime::global().spawn_blocking([store, listener = std::move(listener), config_dir = *config_dir, held] {
    bool told = false;
    const auto tell = [&] {
      if (!std::exchange(told, true)) held->set_value();
    };
    try {
      store->load(tell);
    } catch (const std::exception&) {
      // Out of memory, at worst: the store stays empty, as for an unreadable file.
    }
    tell();  // the starter never waits for ever
    // Re-verifying the failed downloads reads whole files: the spawned task does it,
    // ahead of the filing.
    rescue::spawn_start_up(store);
    // The listener at launch when its preference says so; its failures are silent (the
    // user can start it from the rescue view).
    if (listener) rescue::start_listener_at_launch(config_dir, store, listener);
  });
  taken.wait();  // answered once the lock is held, or at once when the load has no file to read
}

}  // namespace app
