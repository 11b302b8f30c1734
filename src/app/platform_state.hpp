#pragma once
// Puts this machine's desktop facilities into the shared state, one per interface type,
// where the desktop commands look them up. The clipboard and the application chooser
// belong to a window: whoever starts one hands in its own (the headless tools take the
// ones without a window).
#include <memory>

#include "ipc/state_set.hpp"
#include "platform/applications.hpp"
#include "platform/clipboard.hpp"

namespace app {

struct DisplayFacilities {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Applications> applications;
};

// A clipboard that refuses and the GIO applications, whose chooser cannot be shown.
[[nodiscard]] DisplayFacilities headless_facilities();

void register_platform(ipc::StateSet& state, DisplayFacilities display);

}  // namespace app
