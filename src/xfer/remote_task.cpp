#include "xfer/remote_task.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/utf8.hpp"
#include "xfer/events.hpp"
#include "xfer/landing.hpp"
#include "xfer/progress.hpp"

namespace xfer {
namespace {

// The last component as written, trailing "/" aside ("." and ".." stay visible).
std::string_view last_written_component(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A move deletes a source only when it still is the version that was copied, of the
// size copied (a size the place cannot confirm keeps the source).
base::Status delete_copied(const Endpoint& src, const Copied& copied) {
  auto now = file_version(src);
  if (!now) return base::fail(now.error());
  if (!*now || **now != copied.version || (*now)->size != copied.bytes)
    return base::fail(display(src) + ": changed while it was moved");
  return delete_file(src);
}

base::Status transfer_file(const Endpoint& src, const Endpoint& target, bool move, const Decisions& decisions,
                           TransferCounters& counters, const CountersProgress& progress) {
  auto copied = copy_with_decision(src, target, decisions, counters, progress,
                                   CopyOptions{.durable = move, .source_bytes = std::nullopt});
  if (!copied) return base::fail(copied.error());
  // A cancel after the copy keeps the source: the item counts as done.
  if (!move || copied->skipped || counters.cancelled()) return {};
  return delete_copied(src, *copied);
}

base::Status transfer_folder(const Endpoint& src, const Endpoint& target, bool move, const Decisions& decisions,
                             TransferCounters& counters, const CountersProgress& progress) {
  // The whole list first: files that appear later (copies into a folder inside the
  // source among them) are not part of this transfer, and a walk that fails leaves no
  // folder behind.
  auto listed = walk(src);
  if (!listed) return base::fail(listed.error());
  if (auto made = mkdir(target); !made) return made;
  struct Done {
    Endpoint source;
    Copied copied;
  };
  std::vector<Done> copied;
  for (const WalkEntry& entry : listed->files) {
    if (counters.cancelled()) return base::fail(kCancelled);
    Endpoint s = child(src, entry.rel);
    auto c = copy_with_decision(s, child(target, entry.rel), decisions, counters, progress,
                                CopyOptions{.durable = move, .source_bytes = entry.size, .listed = true});
    if (!c) return base::fail(c.error());
    if (!c->skipped) copied.push_back(Done{std::move(s), *c});
  }
  if (!move) return {};
  // Exactly what was copied goes; skipped files and files added since the walk stay,
  // and so do the folders that still hold them.
  for (const Done& d : copied)
    if (auto st = delete_copied(d.source, d.copied); !st) return st;
  std::vector<std::string> folders = listed->folders;
  // Descending byte order puts every folder before the folders that hold it.
  std::sort(folders.begin(), folders.end(), std::greater<>());
  for (const std::string& rel : folders)
    if (auto st = remove_if_empty(child(src, rel)); !st) return st;
  return remove_if_empty(src);
}

base::Status transfer_one(const Context& ctx, conn::Registry& reg, const std::string& source, const Endpoint& dest,
                          bool move, const Decisions& decisions, TransferCounters& counters,
                          const CountersProgress& progress) {
  auto src = resolve(ctx, reg, source);
  if (!src) return base::fail(src.error());
  auto target = landing_of(*src, dest, source);
  if (!target) return base::fail(target.error());
  auto folder = is_dir(*src);
  if (!folder) return base::fail(folder.error());
  if (!*folder) return transfer_file(*src, *target, move, decisions, counters, progress);
  if (move && lies_below(*src, *target))
    return base::fail(display(*src) + ": a folder cannot be copied or moved into itself");
  return transfer_folder(*src, *target, move, decisions, counters, progress);
}

}  // namespace

Result<Endpoint> landing_of(const Endpoint& src, const Endpoint& dest, const std::string& source_text) {
  // A connection whose root is the login folder "." (SFTP without a start folder) has a
  // root without a name of its own.
  if (const auto* r = src.remote(); r && r->place().path_of("") == "." && same_path_text(r->path, "."))
    return base::fail("Cannot transfer a connection root");
  const std::string_view written = last_written_component(src.path());
  if (written == "." || written == "..") return base::fail("bad source path: " + source_text);
  const std::string n = raw_name(src);
  if (n.empty()) return base::fail("Cannot transfer a connection root");
  Endpoint target = child(dest, n);
  if (same_item(src, target)) return base::fail(kSameItem);
  return target;
}

base::Status transfer_remote(const Context& ctx, conn::Registry& reg, bool move,
                             const std::vector<std::string>& sources, const std::string& dest_dir,
                             const Decisions& decisions, TransferCounters& counters, const CountersProgress& progress) {
  auto dest = resolve(ctx, reg, dest_dir);
  if (!dest) return base::fail(dest.error());
  if (const auto* local = std::get_if<LocalPlace>(&dest->place)) counters.local_root = local->path;
  for (const std::string& source : sources)
    if (auto st = transfer_one(ctx, reg, source, *dest, move, decisions, counters, progress); !st) return st;
  return {};
}

CountersProgress remote_progress(const Context& ctx, std::uint64_t id, std::uint64_t total_files,
                                 std::uint64_t total_bytes, Throttle::Clock clock) {
  auto throttle = std::make_shared<Throttle>(kRemoteProgressInterval, std::move(clock));
  const ProgressTarget target{.id = id, .total_files = total_files, .total_bytes = total_bytes};
  return [emit = ctx.emit, target, throttle](const TransferCounters& c, const std::string& current) {
    if (!throttle->pass()) return;
    send_progress(emit, target, c, current);
  };
}

void run_remote_task(const Context& ctx, std::shared_ptr<conn::Registry> reg, const TransferOrder& order) {
  TransferCounters counters;
  counters.cancel = order.cancel;
  base::Status outcome;
  // Nothing may escape the task, and the page waits for exactly one end.
  try {
    if (!reg) throw std::runtime_error("no connection registry");
    const CountersProgress progress = remote_progress(ctx, order.id, order.total_files, order.total_bytes);
    outcome = transfer_remote(ctx, *reg, order.op == "move", order.sources, order.dest_dir, order.decisions, counters,
                              progress);
  } catch (const std::exception& e) {
    outcome = base::fail(std::string("transfer failed: ") + e.what());
  }
  send_done(ctx, order.id, outcome, counters);
}

}  // namespace xfer
