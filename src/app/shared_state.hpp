#pragma once
#include "desktop/platform_state.hpp"
#include "ipc/state_set.hpp"

namespace app {

// Registers the four shared state objects, empty, in start-up order:
// Transfers, Registry, Store, Listener; then the secret store of the connections, the
// mounting of network shares and the desktop facilities the desktop commands use. Every process that runs the commands
// starts here, so this is also where the process is prepared for them: a write past the
// file-size limit fails instead of killing it.
// `display` is the clipboard and chooser of the window that runs them; the form without
// it is for the processes without one.
void register_shared_state(ipc::StateSet& state, desktop::DisplayFacilities display);
void register_shared_state(ipc::StateSet& state);

}  // namespace app
