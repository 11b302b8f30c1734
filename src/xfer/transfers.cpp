#include "xfer/transfers.hpp"

namespace xfer {

Registration register_transfer(Transfers& transfers) {
  Registration r;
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

}  // namespace xfer
