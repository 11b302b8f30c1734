#pragma once
// The local job: every source in order through the copy engine, or out of a zip
// archive through the extraction, with throttled progress and exactly one
// "transfer-done" at the end.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fs/job.hpp"
#include "xfer/context.hpp"
#include "xfer/transfers.hpp"

namespace xfer {

// One transfer as start_transfer hands it to its job.
struct TransferOrder {
  std::uint64_t id = 0;
  CancelFlag cancel;
  std::string op;  // exactly "move" moves; anything else copies
  std::vector<std::string> sources;
  std::string dest_dir;
  fs::Decisions decisions;  // decoded where the order came in
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
};

// Transfers the sources in order into `dest_dir`; the first failure ends it, and what
// earlier sources did stays done. Blocks.
[[nodiscard]] base::Status transfer_local(const std::string& op, const std::vector<std::string>& sources,
                                          const std::string& dest_dir, fs::Job& job, const fs::ProgressFn& progress,
                                          platform::Trash& trash);

// Runs the whole job on the calling thread and sends its one "transfer-done".
void run_local_job(const Context& ctx, const TransferOrder& order);

}  // namespace xfer
