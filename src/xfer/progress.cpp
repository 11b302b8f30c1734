#include "xfer/progress.hpp"

#include <memory>

#include "base/utf8.hpp"
#include "xfer/events.hpp"

namespace xfer {

fs::ProgressFn throttled_progress(const Context& ctx, ProgressTarget target, Throttle::Clock clock) {
  // Shared, so copies of the callback keep one interval between them.
  auto throttle = std::make_shared<Throttle>(kLocalProgressInterval, std::move(clock));
  return [emit = ctx.emit, target, throttle](fs::Job& job, const std::string& current) {
    if (!throttle->pass()) return;
    const ProgressEvent event{.id = target.id,
                              .done_files = job.done_files,
                              .done_bytes = job.done_bytes,
                              .total_files = target.total_files,
                              .total_bytes = target.total_bytes,
                              .current = base::lossy_utf8(current)};
    emit(kProgressEvent, base::to_json(event));
  };
}

}  // namespace xfer
