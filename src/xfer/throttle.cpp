#include "xfer/throttle.hpp"

namespace xfer {

// `last_` starts one second in the past, so the first report always passes.
Throttle::Throttle(std::chrono::milliseconds interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)), last_(clock_() - std::chrono::seconds(1)) {}

bool Throttle::pass() {
  const auto now = clock_();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_) < interval_) return false;
  last_ = now;
  return true;
}

}  // namespace xfer
