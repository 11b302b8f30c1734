#pragma once

namespace platform {

// What a command may ask of the window whose page called it.
class Window {
 public:
  virtual ~Window() = default;
  // Raises and focuses the window unless it is minimized or hidden.
  virtual void bring_to_front() = 0;
};

}  // namespace platform
