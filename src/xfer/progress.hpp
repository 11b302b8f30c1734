#pragma once
// The local job's progress callback: a "transfer-progress" event with the job's
// counters, at most every 80 ms, the first call at once.
#include <chrono>
#include <cstdint>

#include "ipc/app.hpp"
#include "fs/job.hpp"
#include "xfer/throttle.hpp"

namespace xfer {

inline constexpr std::chrono::milliseconds kLocalProgressInterval{80};

struct ProgressTarget {
  std::uint64_t id = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
};

// `app` must outlive the callback (the shell's handle lives for the process).
[[nodiscard]] fs::ProgressFn throttled_progress(ipc::App& app, ProgressTarget target,
                                            Throttle::Clock clock = &std::chrono::steady_clock::now);

}  // namespace xfer
