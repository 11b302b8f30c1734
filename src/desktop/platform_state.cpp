/*
 * Registers the Linux clipboard, applications, file manager and launcher in the state set, each
 * under its platform interface type.
 */
#include "desktop/platform_state.hpp"

#include "platform/linux/facilities.hpp"

namespace desktop {

void register_platform(ipc::StateSet& state) {
  state.put<platform::Clipboard>(platform::linux_impl::make_clipboard());
  state.put<platform::Applications>(platform::linux_impl::make_applications());
  state.put<platform::FileManager>(platform::linux_impl::make_file_manager());
  state.put<platform::Launcher>(platform::linux_impl::make_launcher());
}

}  // namespace desktop
