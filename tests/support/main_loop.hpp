#pragma once
// Drives the default GLib main context in tests, standing in for the window's loop.
#include <chrono>
#include <functional>

namespace testing_support {

// Iterates the main context until `done` is true or `limit` passed; answers `done()`.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Iterates the main context for `span` (replies and events posted meanwhile run).
void run_for(std::chrono::milliseconds span);

}  // namespace testing_support
