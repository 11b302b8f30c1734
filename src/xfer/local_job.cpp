#include "xfer/local_job.hpp"

#include <exception>

#include "archive/split_virtual.hpp"
#include "base/paths.hpp"
#include "fs/copy_engine.hpp"
#include "fs/landing_queue.hpp"
#include "platform/trash.hpp"
#include "xfer/extract_tree.hpp"
#include "xfer/landing.hpp"
#include "xfer/progress.hpp"

namespace xfer {
namespace {

base::Status transfer_path(bool move, const std::string& source, const std::string& dest_dir, fs::Job& job,
                           const fs::ProgressFn& progress, platform::Trash& trash) {
  const auto name = base::file_name_of(source);
  if (!name) return base::fail("bad source path: " + source);
  const std::string target = base::join_path(dest_dir, *name);
  // A transfer may start without a plan, or the disk may have changed since: the job
  // makes the plan's refusals again before anything is written.
  if (auto st = check_landing(source, target); !st) return st;
  if (!move) return fs::copy_node(source, target, job, progress);
  return fs::move_node(source, target, job, progress, trash);
}

// An item inside a zip archive is extracted; archives are never written, so nothing
// can be moved out of one.
base::Status transfer_archive_item(bool move, const archive::VirtualPath& item, const std::string& dest_dir,
                                   fs::Job& job, const fs::ProgressFn& progress) {
  if (move) return base::fail("Moving out of archives lands with archive write support");
  if (item.inner.empty()) return base::fail("Select items inside the archive");
  return extract_tree(item.archive, item.inner, archive_item_target(dest_dir, item.inner), job, progress);
}

}  // namespace

base::Status transfer_local(const std::string& op, const std::vector<std::string>& sources, const std::string& dest_dir,
                            fs::Job& job, const fs::ProgressFn& progress, platform::Trash& trash) {
  const bool move = op == "move";
  for (const auto& source : sources) {
    const auto item = archive::split_virtual(source);
    const auto st = item ? transfer_archive_item(move, *item, dest_dir, job, progress)
                         : transfer_path(move, source, dest_dir, job, progress, trash);
    if (!st) return st;
  }
  if (!job.passed_over.empty()) return base::fail(job.passed_over);
  return {};
}

void run_local_job(const Context& ctx, const TransferOrder& order) {
  fs::Job job;
  base::Status outcome;
  const ProgressTarget target{.id = order.id, .total_files = order.total_files, .total_bytes = order.total_bytes};
  // The last destination written, which the event saying the job is finishing names.
  std::string last = order.dest_dir;
  // Nothing may escape the job thread, and the page waits for exactly one end.
  try {
    job.cancel = order.cancel;
    job.decisions = order.decisions;
    // One queue for all the sources: a copy of many items flushes in as few batches.
    job.landing = std::make_shared<fs::LandingQueue>();
    const fs::ProgressFn progress = [&last, report = throttled_progress(ctx, target)](fs::Job& j,
                                                                                      const std::string& current) {
      last = current;
      report(j, current);
    };
    outcome = transfer_local(order.op, order.sources, order.dest_dir, job, progress, *ctx.trash);
  } catch (const std::exception& e) {
    outcome = base::fail(std::string("transfer failed: ") + e.what());
  }
  // Done only once on the disk: what was written is named and flushed first, even after
  // a failure or a cancel (the files finished before stay done); the dialog says so
  // while it takes long.
  if (job.landing) {
    auto landed = job.landing->finish([&] { send_progress(ctx.emit, target, job, last, true); });
    if (outcome && !landed) outcome = std::move(landed);
    job.landing.reset();
  }
  send_done(ctx, order.id, outcome, job);
}

}  // namespace xfer
