#pragma once
// The window's desktop facilities, through GTK: the CLIPBOARD selection held by this
// process, application icons from the icon theme and the application chooser dialog.
// Whoever starts a window hands them to the shared state; the headless tools never link
// them.
#include <memory>

#include "app/platform_state.hpp"
#include "platform/applications.hpp"
#include "platform/clipboard.hpp"

namespace shell {

[[nodiscard]] std::shared_ptr<platform::Clipboard> make_gtk_clipboard();
// `base` answers everything that needs no display; icons and the chooser are GTK's.
[[nodiscard]] std::shared_ptr<platform::Applications> make_gtk_applications(
    std::shared_ptr<platform::Applications> base);

// Both of the above, over this machine's GIO applications.
[[nodiscard]] app::DisplayFacilities gtk_desktop();

}  // namespace shell
