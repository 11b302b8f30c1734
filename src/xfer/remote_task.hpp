#pragma once
// The transfer of sources into a folder when either side is a saved connection: one
// source after the other, one file at a time, through endpoints and the streaming copy,
// with progress at most every 120 ms and exactly one "transfer-done" at the end.
// Local to remote, remote to local and remote to remote (also between two connections)
// work alike; a move is a copy followed by deleting exactly what was copied.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "conn/registry.hpp"
#include "xfer/context.hpp"
#include "xfer/endpoint.hpp"
#include "xfer/local_job.hpp"
#include "xfer/stream_copy.hpp"
#include "xfer/throttle.hpp"

namespace xfer {

inline constexpr std::chrono::milliseconds kRemoteProgressInterval{120};

// Where a source lands in `dest`, after the refusals that keep a transfer from leaving
// the destination, writing an item onto itself or a folder's move into its own subtree
// (`move` set): "bad source path: <source>", "Cannot transfer a connection root",
// "Source and destination are the same".
[[nodiscard]] Result<Endpoint> landing_of(const Endpoint& src, const Endpoint& dest, const std::string& source_text);

// Copies or moves the sources in order into `dest_dir`; the first failure ends it and
// what was done before stays. Blocks.
[[nodiscard]] base::Status transfer_remote(const Context& ctx, conn::Registry& reg, bool move,
                                           const std::vector<std::string>& sources, const std::string& dest_dir,
                                           const Decisions& decisions, TransferCounters& counters,
                                           const CountersProgress& progress);

// The progress reporter: "transfer-progress" with the counters, the first call at once,
// calls within the interval dropped.
[[nodiscard]] CountersProgress remote_progress(const Context& ctx, std::uint64_t id, std::uint64_t total_files,
                                               std::uint64_t total_bytes,
                                               Throttle::Clock clock = &std::chrono::steady_clock::now);

// Runs the whole transfer on the calling thread (the blocking pool) and sends its one
// "transfer-done". `order.op` is exactly "move" for a move.
void run_remote_task(const Context& ctx, std::shared_ptr<conn::Registry> reg, const TransferOrder& order);

}  // namespace xfer
