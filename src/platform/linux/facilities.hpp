#pragma once
// The Linux desktop facilities: GTK clipboard and icon theme, GIO applications, D-Bus
// file manager and previewer, posix_spawn launcher.
#include <memory>

#include "platform/applications.hpp"
#include "platform/clipboard.hpp"
#include "platform/file_manager.hpp"
#include "platform/launcher.hpp"

namespace platform::linux_impl {

[[nodiscard]] std::shared_ptr<Clipboard> make_clipboard();
[[nodiscard]] std::shared_ptr<Applications> make_applications();
[[nodiscard]] std::shared_ptr<FileManager> make_file_manager();
[[nodiscard]] std::shared_ptr<Launcher> make_launcher();

}  // namespace platform::linux_impl
