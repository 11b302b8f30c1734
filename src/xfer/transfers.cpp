/*
 * Keeps the shared registry: register_transfer hands out an id with its own cancel flag, the
 * cancel functions raise flags under the mutex, and RunningJob counts live jobs so
 * cancel_all_and_wait can wait on none_running.
 */
#include "xfer/transfers.hpp"

namespace xfer {

Registration register_transfer(Transfers& transfers) {
  Registration r;
  // fetch_add returns the value before the increment, so the first id is 1 and 0 never names a
  // transfer.
  r.id = transfers.counter.fetch_add(1) + 1;
  r.cancel = std::make_shared<std::atomic<bool>>(false);
  const std::lock_guard lock(transfers.mutex);
  transfers.flags.emplace(r.id, r.cancel);
  return r;
}

void cancel_transfer(const std::shared_ptr<Transfers>& state, std::uint64_t id) {
  const std::lock_guard lock(state->mutex);
  if (const auto it = state->flags.find(id); it != state->flags.end()) it->second->store(true);
}

RunningJob::RunningJob(std::shared_ptr<Transfers> transfers) : transfers_(std::move(transfers)) {
  const std::lock_guard lock(transfers_->mutex);
  ++transfers_->running;
}

RunningJob::~RunningJob() {
  const std::lock_guard lock(transfers_->mutex);
  if (--transfers_->running == 0) transfers_->none_running.notify_all();
}

bool cancel_all_and_wait(Transfers& transfers, std::chrono::milliseconds bound) {
  std::unique_lock lock(transfers.mutex);
  for (auto& [id, flag] : transfers.flags) flag->store(true);
  return transfers.none_running.wait_for(lock, bound, [&] { return transfers.running == 0; });
}

}  // namespace xfer
