/*
 * Makes the windowless facility pair and registers every desktop facility in the shared state; the
 * window-bound ones come from the caller and the rest are made here.
 */
#include "app/platform_state.hpp"

#include <utility>

#include "platform/linux/facilities.hpp"
#include "platform/trash.hpp"

namespace app {

DisplayFacilities headless_facilities() {
  return {platform::linux_impl::make_headless_clipboard(), platform::linux_impl::make_applications()};
}

void register_platform(ipc::StateSet& state, DisplayFacilities display) {
  state.put<platform::Clipboard>(std::move(display.clipboard));
  state.put<platform::Applications>(std::move(display.applications));
  // These three facilities do not depend on a window, so each registration makes new ones.
  state.put<platform::FileManager>(platform::linux_impl::make_file_manager());
  state.put<platform::Launcher>(platform::linux_impl::make_launcher());
  state.put<platform::Trash>(platform::make_desktop_trash());
}

}  // namespace app
