#pragma once
// One local transfer's state, lent to the copying functions one call at a time: the
// cancel flag, the conflict decisions, and the counters the copying raises.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/stale_sweep.hpp"
#include "fs/decision.hpp"

namespace fs {

class LandingQueue;

// Raised to stop the job; shared with whoever may cancel it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The user-space step of copies and extraction.
inline constexpr std::size_t kBufferBytes = 1024 * 1024;

// The counters are the ones every transfer keeps (fs/decision.hpp).
struct Job : Counters {
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  Decisions decisions;  // destination -> decision
  // The first failure of one item that did not stop the job (a link loop in a folder):
  // the rest is copied, then the job ends with this message.
  std::string passed_over;
  // Every file the job lands is on the disk, with the folder entry naming it, before its
  // copy answers. A move sets it: a source may go only once its copy would survive a
  // power cut, and a source that changed while it was copied fails the move.
  bool durable = false;
  // Where the files of a copy wait for their names, shared by the job's threads: each is
  // named once its data is on the disk, in batches (fs/landing_queue.hpp). Whoever sets
  // it finishes it before the job answers; copy_node and copy_file make one of their own
  // when it is unset.
  std::shared_ptr<LandingQueue> landing;
  // Temporaries killed copies left beside the names this job writes, listed once per
  // folder that was there before the job (the walking thread's alone).
  base::StaleSweep stale{base::StaleSweep::Kind::copies};

  // Keeps `message` as the job's outcome unless an earlier one is kept already.
  void pass_over(std::string message) {
    if (passed_over.empty()) passed_over = std::move(message);
  }

  [[nodiscard]] bool cancelled() const { return cancel->load(); }

  // The decision for a destination path (its bytes); a path without one is overwritten.
  [[nodiscard]] Decision decision_for(std::string_view path) const { return fs::decision_for(decisions, path); }

  // The 1 MiB buffer that every file the job streams through user space (extraction,
  // copies the kernel cannot make) reuses; made on first use.
  [[nodiscard]] std::span<std::uint8_t> buffer();

 private:
  std::vector<std::uint8_t> buffer_;
};

// Called after every chunk written and every file finished, with the destination
// being written; never for skipped files or folders. A tree copy may call it from its
// worker threads, but never twice at once.
using ProgressFn = std::function<void(Job&, const std::string& current)>;

}  // namespace fs
