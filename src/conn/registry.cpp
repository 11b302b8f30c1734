/*
 * Keeps the live backends by id behind one mutex. cached returns a copy, store inserts a value or
 * swaps one in, and forget removes one.
 */
#include "conn/registry.hpp"

namespace conn {

std::optional<Backend> Registry::cached(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto it = backends_.find(id);
  if (it == backends_.end()) return std::nullopt;
  return it->second;
}

void Registry::store(std::string_view id, Backend backend) {
  Backend replaced;
  {
    const std::lock_guard lock(mutex_);
    auto [it, inserted] = backends_.try_emplace(std::string(id), backend);
    // try_emplace leaves `backend` untouched when the id already exists, so it can still be moved
    // in here; the old value lands in `replaced`.
    if (!inserted) replaced = std::exchange(it->second, std::move(backend));
  }
  // `replaced` goes here, outside the lock: closing a client may wait on the network.
}

void Registry::forget(std::string_view id) {
  Backend dropped;
  {
    const std::lock_guard lock(mutex_);
    const auto it = backends_.find(id);
    if (it == backends_.end()) return;
    dropped = std::move(it->second);
    backends_.erase(it);
  }
}

}  // namespace conn
