#pragma once
// Lets a report through at most once per interval; the first one always passes.
// Reports that fall inside the interval are dropped, not kept for later.
#include <chrono>
#include <functional>

namespace xfer {

class Throttle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Throttle(std::chrono::milliseconds interval, Clock clock = &std::chrono::steady_clock::now);

  // True, and the interval starts again, when at least `interval` whole milliseconds
  // have passed since the last report that passed.
  [[nodiscard]] bool pass();

 private:
  std::chrono::milliseconds interval_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace xfer
