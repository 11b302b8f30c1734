#pragma once
// GTK is set up lazily, once, on the main thread: the window has done it already; the
// headless tools and tests get it on the first call that needs the display.
#include "base/result.hpp"

namespace shell {

// Main thread only. Fails with "no graphical display" when GTK cannot open one.
[[nodiscard]] base::Status gtk_ready();

}  // namespace shell
