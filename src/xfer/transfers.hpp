#pragma once
// The registry of transfers: id -> cancel flag. Entries are never removed, so an id
// is never reused and a late cancel of a finished transfer is harmless.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace xfer {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Transfers {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, CancelFlag> flags;
  std::atomic<std::uint64_t> counter{0};  // the next id is counter + 1
};

}  // namespace xfer
