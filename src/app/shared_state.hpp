#pragma once
#include "ipc/state_set.hpp"

namespace app {

// Registers the four shared state objects, empty, in start-up order:
// Transfers, Registry, Store, Bridge; then the secret store of the connections and the
// desktop facilities the desktop commands use.
void register_shared_state(ipc::StateSet& state);

}  // namespace app
