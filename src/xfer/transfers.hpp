#pragma once
// The registry of transfers: id -> cancel flag. Entries are never removed, so an id
// is never reused and a late cancel of a finished transfer is harmless.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "fs/job.hpp"

namespace xfer {

using fs::CancelFlag;

struct Transfers {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, CancelFlag> flags;
  std::atomic<std::uint64_t> counter{0};  // the next id is counter + 1
};

struct Registration {
  std::uint64_t id = 0;
  CancelFlag cancel;
};

// A new transfer: the next id (one atomic increment, so concurrent starts never share
// one) with a fresh, clear cancel flag stored under it.
[[nodiscard]] Registration register_transfer(Transfers& transfers);

// Raises the flag of transfer `id`; an unknown id is ignored.
void cancel_transfer(const std::shared_ptr<Transfers>& state, std::uint64_t id);

}  // namespace xfer
