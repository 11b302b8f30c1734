#pragma once
#include <memory>

#include "platform/mounts.hpp"

namespace platform::linux_impl {

// Shares mounted by the session's gvfs daemons, reached as local folders through its
// FUSE bridge under $XDG_RUNTIME_DIR/gvfs, and the kernel's own network mounts.
[[nodiscard]] std::shared_ptr<Mounts> make_gio_mounts();

}  // namespace platform::linux_impl
