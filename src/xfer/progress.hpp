#pragma once
// What every transfer sends to the page: "transfer-progress" with its counters (the
// local job's callback throttled to every 80 ms, the first call at once), and its one
// "transfer-done".
#include <chrono>
#include <cstdint>
#include <string>

#include "ipc/app.hpp"
#include "fs/job.hpp"
#include "base/result.hpp"
#include "xfer/throttle.hpp"

namespace xfer {

inline constexpr std::chrono::milliseconds kLocalProgressInterval{80};

struct ProgressTarget {
  std::uint64_t id = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
};

// One "transfer-progress" with the counters as they are now.
void send_progress(ipc::App& app, const ProgressTarget& target, const fs::Counters& counters,
                   const std::string& current);

// The one "transfer-done" of a transfer.
void send_done(ipc::App& app, std::uint64_t id, const base::Status& outcome, std::uint64_t skipped);

// `app` must outlive the callback (the shell's handle lives for the process).
[[nodiscard]] fs::ProgressFn throttled_progress(ipc::App& app, ProgressTarget target,
                                            Throttle::Clock clock = &std::chrono::steady_clock::now);

}  // namespace xfer
