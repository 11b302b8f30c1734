#pragma once
#include <functional>

#include "app/platform_state.hpp"
#include "ipc/state_set.hpp"

namespace app {

// Registers the four shared state objects, empty, in start-up order:
// Transfers, Registry, Store, Listener; then the secret store of the connections, the
// mounting of network shares and the desktop facilities the commands use, the Trash
// among them (services get them from here, never build their own). Every process that
// runs the commands starts here, so this is also where the process is prepared for
// them: a write past the file-size limit fails instead of killing it.
// `display` is the clipboard and chooser of the window that runs them; the form without
// it is for the processes without one.
void register_shared_state(ipc::StateSet& state, DisplayFacilities display);
void register_shared_state(ipc::StateSet& state);

// What quitting does before the process ends: stops the running transfers and lets each
// job remove what it had partly written, for at most a few seconds.
[[nodiscard]] std::function<void()> before_quit(ipc::StateSet& state);

}  // namespace app
