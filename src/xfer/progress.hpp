#pragma once
// The local job's progress callback: a "transfer-progress" event with the job's
// counters, at most every 80 ms, the first call at once.
#include <chrono>
#include <cstdint>

#include "xfer/context.hpp"
#include "fs/job.hpp"
#include "xfer/throttle.hpp"

namespace xfer {

inline constexpr std::chrono::milliseconds kLocalProgressInterval{80};

struct ProgressTarget {
  std::uint64_t id = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
};

// The callback keeps its own copy of the context's event sink.
[[nodiscard]] fs::ProgressFn throttled_progress(const Context& ctx, ProgressTarget target,
                                                Throttle::Clock clock = &std::chrono::steady_clock::now);

}  // namespace xfer
