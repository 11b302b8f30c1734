#pragma once
// Descriptors that no started program inherits. Libraries the window loads (the web
// engine's allocator, font configuration, a spawned session bus) open descriptors
// without close-on-exec, and a process may inherit some from whoever started it; the
// web view starts its own processes in ways the program does not control, so the
// window marks every descriptor it holds before those processes start.

#include "base/result.hpp"

namespace base {

// Sets close-on-exec on every open descriptor from `first` up (standard input, output
// and error stay inheritable when `first` is 3).
[[nodiscard]] Status close_on_exec_from(int first);

}  // namespace base
