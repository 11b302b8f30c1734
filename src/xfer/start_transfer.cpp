/*
 * Checks the paths, registers the transfer for its id and cancel flag, and gives a TransferOrder
 * to a job on the blocking pool. The job runs the remote task when any path is on a connection and
 * the local job otherwise. The id returns before the job runs.
 */
#include "xfer/start_transfer.hpp"

#include "base/runtime.hpp"
#include "xfer/local_job.hpp"
#include "xfer/remote_paths.hpp"
#include "xfer/remote_task.hpp"

namespace xfer {

Result<std::uint64_t> start_transfer(const Context& ctx, std::shared_ptr<Transfers> transfers,
                                     std::shared_ptr<conn::Registry> reg, std::string op,
                                     std::vector<std::string> sources, std::string dest_dir,
                                     std::map<std::string, std::string> decisions, std::uint64_t total_files,
                                     std::uint64_t total_bytes) {
  // A refusal comes before registration, so no id is taken and no job starts.
  if (auto ok = refuse_unplaceable(sources, dest_dir); !ok) return std::unexpected(ok.error());
  auto [id, cancel] = register_transfer(*transfers);
  // Decided here because the sources and destination are moved into the order next.
  const bool remote = involves_remote(sources, dest_dir);
  TransferOrder order{.id = id,
                      .cancel = std::move(cancel),
                      .op = std::move(op),
                      .sources = std::move(sources),
                      .dest_dir = std::move(dest_dir),
                      .decisions = fs::decode_decisions(decisions),
                      .total_files = total_files,
                      .total_bytes = total_bytes};
  // Counted from here, so a quit that comes before the job runs still waits for it.
  auto running = std::make_shared<RunningJob>(transfers);
  if (remote) {
    // Only this job gets the registry; the local job runs without it.
    base::Runtime::global().spawn_blocking(
        [ctx, reg = std::move(reg), order = std::move(order), running = std::move(running)]() mutable {
          run_remote_task(ctx, reg, order);
          // Released as soon as the task returns, rather than whenever the closure is destroyed,
          // so the transfer stops counting as running right then.
          running.reset();
        });
    return id;
  }
  base::Runtime::global().spawn_blocking([ctx, order = std::move(order), running = std::move(running)]() mutable {
    run_local_job(ctx, order);
    running.reset();
  });
  return id;
}

}  // namespace xfer
