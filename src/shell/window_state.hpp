#pragma once
// The remembered window: size, position and maximized state, by window label, in
// ".window-state.json" of the config dir. Saved when the program ends, restored when the
// window is created.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace shell {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // the position, when the display let it be read
  std::optional<int> y;
  bool maximized = false;
};

struct Size {
  int width = 0;
  int height = 0;
};

// The size a window opens at on a monitor whose usable area is `area`: `wanted` shrunk to fit
// the area, but never below `minimum` (a screen smaller than the minimum gets the minimum).
// An empty area (no monitor known) leaves `wanted` as it is.
[[nodiscard]] Size fit_window_size(Size wanted, Size minimum, Size area);

// The state saved for `label`; nullopt when there is none or the file cannot be read as one.
[[nodiscard]] std::optional<WindowState> load_window_state(const std::string& file, std::string_view label);

// Replaces the entry of `label`, keeping the others, written atomically.
[[nodiscard]] base::Status save_window_state(const std::string& file, std::string_view label, const WindowState& state);

}  // namespace shell
