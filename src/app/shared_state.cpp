/*
 * Fills a command process's shared state and builds the quit hook that drains the transfers.
 */
#include "app/shared_state.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "app/platform_state.hpp"
#include "base/process_signals.hpp"
#include "conn/registry.hpp"
#include "platform/linux/gio_mounts.hpp"
#include "platform/linux/secret_service.hpp"
#include "rescue/listener.hpp"
#include "rescue/store.hpp"
#include "xfer/transfers.hpp"

namespace app {

void register_shared_state(ipc::StateSet& state, DisplayFacilities display) {
  // Runs before anything is registered, so every object below already lives in a process that
  // survives file-size overruns.
  base::ignore_file_size_signal();
  state.put(std::make_shared<xfer::Transfers>());
  state.put(std::make_shared<conn::Registry>());
  state.put(std::make_shared<rescue::Store>());
  state.put(std::make_shared<rescue::Listener>());
  state.put<platform::Secrets>(platform::linux_impl::make_secret_service());
  state.put<platform::Mounts>(platform::linux_impl::make_gio_mounts());
  register_platform(state, std::move(display));
}

// Processes without a window get the refusing clipboard and the chooser that cannot be shown.
void register_shared_state(ipc::StateSet& state) { register_shared_state(state, headless_facilities()); }

std::function<void()> before_quit(ipc::StateSet& state) {
  // The transfers are looked up when the hook is built, so they must already be registered; if
  // they are absent, the hook does nothing.
  return [transfers = state.get<xfer::Transfers>()] {
    // The wait's outcome is dropped; quitting goes on after at most five seconds.
    if (transfers) (void)xfer::cancel_all_and_wait(*transfers, std::chrono::seconds(5));
  };
}

}  // namespace app
