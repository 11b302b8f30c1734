#pragma once
// What every transfer sends to the page: "transfer-progress" with its counters (the
// local job's callback throttled to every 80 ms, the first call at once), and its one
// "transfer-done".
#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "fs/job.hpp"
#include "xfer/context.hpp"
#include "xfer/throttle.hpp"

namespace xfer {

inline constexpr std::chrono::milliseconds kLocalProgressInterval{80};

struct ProgressTarget {
  std::uint64_t id = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
};

// One "transfer-progress" with the counters as they are now; `finishing` while the last
// of the transfer's files are being put on the disk.
void send_progress(const base::EventSink& emit, const ProgressTarget& target, const fs::Counters& counters,
                   const std::string& current, bool finishing = false);

// The one "transfer-done" of a transfer.
void send_done(const Context& ctx, std::uint64_t id, const base::Status& outcome, const fs::Counters& counters);

// The callback keeps its own copy of the context's event sink.
[[nodiscard]] fs::ProgressFn throttled_progress(const Context& ctx, ProgressTarget target,
                                                Throttle::Clock clock = &std::chrono::steady_clock::now);

}  // namespace xfer
