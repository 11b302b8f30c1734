#pragma once
// The display's facts that decide how the web view composites (see compositing.hpp): the
// cheap ones read on the main thread, and the GL renderer, asked only where a GPU is
// possible. Asking loads the GL driver and may take tens of milliseconds, so start-up
// runs it on a thread of its own while the window is built.
#include <chrono>
#include <future>
#include <optional>

#include <gdk/gdk.h>

#include "shell/compositing.hpp"

namespace shell {

// Main thread: the display's kind and address, its server's extensions, the GPU nodes.
[[nodiscard]] DisplayFacts read_display_facts(GdkDisplay* display);

// Blocking. Opens its own connection to the display named by the environment, so it may
// run on any thread while the main thread uses GTK's.
[[nodiscard]] DisplayGl probe_display_gl(DisplayKind kind);

// The probe started on a thread of its own; `wait` takes its answer, or none when the
// deadline passes first (a driver that hangs never holds the window back).
class DisplayGlProbe {
 public:
  explicit DisplayGlProbe(DisplayKind kind);
  [[nodiscard]] std::optional<DisplayGl> wait(std::chrono::milliseconds deadline);

 private:
  std::shared_future<DisplayGl> answer_;
};

}  // namespace shell
