#pragma once
// The registry of transfers: id -> cancel flag. Entries are never removed, so an id
// is never reused and a late cancel of a finished transfer is harmless. It also counts
// the jobs still running, so that quitting can stop them and wait for their clean-up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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
  std::size_t running = 0;                // jobs started and not yet over, under `mutex`
  std::condition_variable none_running;   // notified whenever `running` drops to zero
};

// Held by a transfer's job from before it is spawned until its clean-up is over (the
// partly written file removed, its end reported); dropping it counts the job as over.
class RunningJob {
 public:
  explicit RunningJob(std::shared_ptr<Transfers> transfers);
  ~RunningJob();
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;

 private:
  std::shared_ptr<Transfers> transfers_;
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

// Raises every flag, then waits until no job is running or `bound` has passed; true when
// every job is over.
[[nodiscard]] bool cancel_all_and_wait(Transfers& transfers, std::chrono::milliseconds bound);

}  // namespace xfer
