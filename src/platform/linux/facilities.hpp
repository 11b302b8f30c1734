#pragma once
// The Linux desktop facilities that need no window: GIO applications, D-Bus file manager
// and previewer, posix_spawn launcher, and a clipboard that refuses for want of a window.
// The window's own clipboard and chooser live with the shell.
#include <memory>

#include "platform/applications.hpp"
#include "platform/clipboard.hpp"
#include "platform/file_manager.hpp"
#include "platform/launcher.hpp"

namespace platform::linux_impl {

[[nodiscard]] std::shared_ptr<Clipboard> make_headless_clipboard();
[[nodiscard]] std::shared_ptr<Applications> make_applications();
[[nodiscard]] std::shared_ptr<FileManager> make_file_manager();
[[nodiscard]] std::shared_ptr<Launcher> make_launcher();

}  // namespace platform::linux_impl
