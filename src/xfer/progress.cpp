/*
 * Turns transfer state into page events: send_progress builds one progress event from the
 * counters' done counts and the target's fixed totals, send_done sends the single end event with
 * the outcome and the skipped and left-out lists, and throttled_progress wraps send_progress in a
 * callback that drops calls arriving within the shared interval.
 */
#include "xfer/progress.hpp"

#include <memory>

#include "base/utf8.hpp"
#include "xfer/events.hpp"

namespace xfer {

void send_progress(const base::EventSink& emit, const ProgressTarget& target, const fs::Counters& counters,
                   const std::string& current, bool finishing) {
  // The current path goes through lossy UTF-8 so any bytes can be shown; the totals never change
  // during a transfer.
  const ProgressEvent event{.id = target.id,
                            .done_files = counters.done_files,
                            .done_bytes = counters.done_bytes,
                            .total_files = target.total_files,
                            .total_bytes = target.total_bytes,
                            .current = base::lossy_utf8(current),
                            .finishing = finishing};
  emit(kProgressEvent, base::to_json(event));
}

void send_done(const Context& ctx, std::uint64_t id, const base::Status& outcome, const fs::Counters& counters) {
  ctx.emit(kDoneEvent, base::to_json(done_event(id, outcome, counters.skipped, counters.left_out)));
}

fs::ProgressFn throttled_progress(const Context& ctx, ProgressTarget target, Throttle::Clock clock) {
  // Shared, so copies of the callback keep one interval between them.
  auto throttle = std::make_shared<Throttle>(kLocalProgressInterval, std::move(clock));
  return [emit = ctx.emit, target, throttle](fs::Job& job, const std::string& current) {
    // A refused call is dropped, not queued for later.
    if (!throttle->pass()) return;
    send_progress(emit, target, job, current);
  };
}

}  // namespace xfer
