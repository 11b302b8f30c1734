#pragma once
// The main thread is the one running the default GLib main context: the window's event
// loop, or the headless loop of the developer tools and tests.
#include <functional>

namespace base {

// Queues `fn` to run on the main thread (from any thread, in order of posting).
void post_to_main(std::function<void()> fn);

// True on the thread that owns the default main context.
[[nodiscard]] bool on_main_thread();

}  // namespace base
