#pragma once
// The application handle that commands receive: the config dir, events to the page,
// the window, and the shared state. The window shell and the headless tools each
// provide one.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ipc/state_set.hpp"
#include "platform/window.hpp"

namespace ipc {

using Window = platform::Window;

class App {
 public:
  virtual ~App() = default;

  // The per-user configuration folder, created when missing.
  [[nodiscard]] virtual Result<std::string> config_dir() const = 0;
  // Sends an event to every page; callable from any thread, delivered on the main thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The main window, or null when there is none (headless).
  [[nodiscard]] virtual Window* window() = 0;

  [[nodiscard]] StateSet& state() { return state_; }

 private:
  StateSet state_;
};

}  // namespace ipc
