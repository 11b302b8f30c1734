#pragma once
// Puts this machine's desktop facilities into the shared state, one per interface type,
// where the desktop commands look them up.
#include "ipc/state_set.hpp"

namespace desktop {

void register_platform(ipc::StateSet& state);

}  // namespace desktop
