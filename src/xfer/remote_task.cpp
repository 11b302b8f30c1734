#include "xfer/remote_task.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "fs/landing_queue.hpp"
#include "fs/pending_file.hpp"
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

// The last bytes of a remote source read again are the last bytes copied. Where the
// place tells versions apart by size, time and attributes alone (SFTP, FTP: a time, no
// inode, no entity tag), a file put in the source's place with all of those alike is
// told apart by its bytes; one read request at the end of the file, where a rewrite that
// keeps the size most often differs from an append-only log or a padded header. A place
// that reports no time either keeps the rule its copies follow: one version copied whole
// is the source.
Result<bool> same_tail(const Endpoint& src, const Copied& copied) {
  const RemotePlace* r = src.remote();
  if (!r || copied.tail.empty() || !copied.version.etag.empty() || !copied.version.modified) return true;
  auto again = r->place().read(r->path, copied.bytes - copied.tail.size(), copied.tail.size());
  if (!again) return base::fail(again.error());
  return *again == copied.tail;
}

// A move deletes a source only when it still is the version that was copied, of the
// size copied (a size the place cannot confirm keeps the source), ending in the bytes
// copied. A delete refused after a good copy says that both are there now.
base::Status delete_copied(const Endpoint& src, const Copied& copied) {
  auto now = file_version(src);
  if (!now) return base::fail(now.error());
  if (!*now || **now != copied.version || (*now)->size != copied.bytes)
    return base::fail(display(src) + ": changed while it was moved");
  auto same = same_tail(src, copied);
  if (!same) return base::fail(same.error());
  if (!*same) return base::fail(display(src) + ": changed while it was moved");
  const auto kept_both = [&](const base::Error& e) {
    return base::fail(display(src) + ": copied, but it could not be deleted (" + e.text +
                      "); the original is still there");
  };
  const RemotePlace* r = src.remote();
  if (!r) {
    if (auto gone = delete_file(src); !gone) return kept_both(gone.error());
    return {};
  }
  auto removed = r->place().remove_unchanged(r->path, copied.version);
  if (!removed) return kept_both(removed.error());
  if (!*removed) return base::fail(display(src) + ": changed while it was moved");
  return {};
}

base::Status transfer_file(const Endpoint& src, const Endpoint& target, bool move, const Decisions& decisions,
                           TransferCounters& counters, const CountersProgress& progress) {
  auto copied =
      copy_with_decision(src, target, decisions, counters, progress,
                         CopyOptions{.durable = move, .source_bytes = std::nullopt, .listed = false, .entered = {}});
  if (!copied) return base::fail(copied.error());
  // A cancel after the copy keeps the source: the item counts as done.
  if (!move || copied->skipped || counters.cancelled()) return {};
  return delete_copied(src, *copied);
}

// A link to a folder is carried as a link where the destination keeps links, and left
// out elsewhere; nothing below its target is read or written. Answers the link's text
// when it was made (a skip decision or a left-out link keeps a moved source).
Result<std::optional<std::string>> carry_link(const Endpoint& src, const Endpoint& dst, const Decisions& decisions,
                                              TransferCounters& counters, const CountersProgress& progress) {
  using Carried = std::optional<std::string>;
  if (!holds_links(dst)) {
    counters.leave_out(display(src) + ": a link to a folder, which the destination cannot keep");
    return Carried();
  }
  auto text = read_link(src);
  if (!text) return base::fail(text.error());
  auto there = kind_of(dst);
  if (!there) return base::fail(there.error());
  const Endpoint* at = &dst;
  std::optional<Endpoint> numbered;
  bool replace = false;
  if (*there != Kind::none) {
    const fs::Step step =
        fs::apply_decision(fs::decision_for(decisions, dst.path()), true, counters, [] { return std::uint64_t{0}; });
    if (step == fs::Step::skip) return Carried();
    if (step == fs::Step::keep_both) {
      auto free = unique_remote_name(dst);
      if (!free) return base::fail(free.error());
      if (!*free) return base::fail(display(dst) + ": no free name");
      numbered = std::move(**free);
      at = &*numbered;
    } else {
      replace = true;
    }
  }
  if (auto made = make_link(*at, *text, replace); !made) return base::fail(made.error());
  counters.done_files += 1;
  progress(counters, display(*at));
  return Carried(std::move(*text));
}

// A moved link goes only while it still is the link that was carried.
base::Status delete_carried(const Endpoint& src, const std::string& text) {
  auto kind = kind_of(src);
  if (!kind) return base::fail(kind.error());
  if (*kind == Kind::link) {
    auto now = read_link(src);
    if (!now) return base::fail(now.error());
    if (*now == text) return delete_file(src);
  }
  return base::fail(display(src) + ": changed while it was moved");
}

base::Status transfer_link(const Endpoint& src, const Endpoint& target, bool move, const Decisions& decisions,
                           TransferCounters& counters, const CountersProgress& progress) {
  // The destination folder is made as a file's would be.
  if (const Endpoint into = parent(target); holds_links(target) && !into.path().empty())
    if (auto made = mkdir(into); !made) return made;
  auto carried = carry_link(src, target, decisions, counters, progress);
  if (!carried) return base::fail(carried.error());
  if (!move || !*carried || counters.cancelled()) return {};
  return delete_carried(src, **carried);
}

// `rel` has something kept below it, by the transfer's own decision or named already.
bool holds_kept(const std::vector<std::string>& kept, const std::string& rel) {
  return std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
    return rel.empty() || (k.size() > rel.size() && k.starts_with(rel) && k[rel.size()] == '/');
  });
}

// A folder goes only when it is empty now; one that still holds something stays, and is
// named unless what it holds is what the move kept on purpose (a skipped file).
base::Status remove_emptied(const Endpoint& folder, const std::string& rel, std::vector<std::string>& kept,
                            TransferCounters& counters) {
  if (auto st = remove_if_empty(folder); !st) return st;
  auto still = is_dir(folder);
  if (!still) return base::fail(still.error());
  if (!*still) return {};
  if (!holds_kept(kept, rel))
    counters.left_out.push_back(display(folder) + ": kept, it holds what the move did not carry");
  kept.push_back(rel);
  return {};
}

// A folder this transfer made whose source's bits keep its owner from writing in it: it
// is made writable, and gets `mode` (the source's bits less the umask) once its contents
// are in.
struct Closing {
  std::string rel;
  unsigned mode = 0;
};

base::Status fill_folder(const Endpoint& src, const Endpoint& target, bool move, const Decisions& decisions,
                         TransferCounters& counters, const CountersProgress& progress, std::vector<Closing>& closing) {
  // The whole list first: files that appear later (copies into a folder inside the
  // source among them) are not part of this transfer, and a walk that fails leaves no
  // folder behind.
  auto listed = walk(src);
  if (!listed) return base::fail(listed.error());
  // The folders written into are entered without following links where the destination
  // has them, each made with its source's bits; elsewhere a file's folder is made with
  // the file.
  const bool enter_each = holds_links(target);
  std::set<std::string> entered;
  const auto enter_one = [&](const std::string& rel) -> base::Status {
    if (entered.contains(rel)) return {};
    const auto bits = listed->modes.find(rel);
    const auto mode = bits == listed->modes.end() ? std::nullopt : std::optional<unsigned>(bits->second);
    const Endpoint folder = rel.empty() ? target : child(target, rel);
    if (mode && (*mode & 0700U) != 0700U) {
      auto there = kind_of(folder);
      if (!there) return base::fail(there.error());
      if (*there == Kind::none) closing.push_back(Closing{rel, *mode & 0777U & ~fs::current_umask()});
    }
    if (auto made = enter_folder(folder, mode); !made) return made;
    entered.insert(rel);
    return {};
  };
  // The target, then each level down to `rel`.
  const auto enter = [&](const std::string& rel) -> base::Status {
    if (auto top = enter_one(""); !top) return top;
    for (std::size_t from = 0; !rel.empty();) {
      const auto slash = rel.find('/', from);
      if (auto level = enter_one(rel.substr(0, slash)); !level) return level;
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    return {};
  };
  if (auto made = enter(""); !made) return made;
  std::vector<std::string> kept;  // skipped and left-out files, then folders that stay
  // A move deletes each file once it is copied. Links go first, so a link to a file that
  // the move also carries still finds that file to copy from.
  std::vector<WalkEntry> files = std::move(listed->files);
  if (move) std::stable_partition(files.begin(), files.end(), [](const WalkEntry& e) { return e.kind == Kind::link; });
  for (const WalkEntry& entry : files) {
    if (counters.cancelled()) return base::cancelled();
    Endpoint s = child(src, entry.rel);
    // A special file is never opened: it is named in the outcome and stays where it is.
    if (entry.kind == Kind::special) {
      counters.leave_out(display(s) + ": not a regular file");
      kept.push_back(entry.rel);
      continue;
    }
    if (enter_each) {
      const auto slash = entry.rel.rfind('/');
      if (auto in = enter(slash == std::string::npos ? std::string() : entry.rel.substr(0, slash)); !in) return in;
    }
    const Endpoint d = child(target, entry.rel);
    std::optional<std::string> link;
    if (entry.kind == Kind::link) {
      auto folder = is_dir(s);
      if (!folder) return base::fail(folder.error());
      if (*folder) {
        auto carried = carry_link(s, d, decisions, counters, progress);
        if (!carried) return base::fail(carried.error());
        if (!*carried) {
          kept.push_back(entry.rel);
        } else if (move && !counters.cancelled()) {
          if (auto st = delete_carried(s, **carried); !st) return st;
        }
        continue;
      }
      // A moved link to a file goes as the link it is: the file it names may be one
      // this move deletes first.
      if (move) {
        auto text = read_link(s);
        if (!text) return base::fail(text.error());
        link = std::move(*text);
      }
    }
    // A link to a file is copied as the file it names; a skip then counts that file's size.
    const auto size = entry.kind == Kind::link ? std::nullopt : std::optional<std::uint64_t>(entry.size);
    auto c = copy_with_decision(s, d, decisions, counters, progress,
                                CopyOptions{.durable = move,
                                            .source_bytes = size,
                                            .listed = true,
                                            .prove_later = !move,
                                            .entered = enter_each && target.remote() ? target.path() : std::string()});
    if (!c) return base::fail(c.error());
    if (c->skipped) {
      kept.push_back(entry.rel);
      continue;
    }
    // Exactly what was copied goes, each file once its copy is complete; skipped files,
    // special files and files added since the walk stay.
    if (move && !counters.cancelled())
      if (auto st = link ? delete_carried(s, *link) : delete_copied(s, *c); !st) return st;
  }
  if (!move) return prove_kept(counters);
  if (counters.cancelled()) return {};
  std::vector<std::string> folders = listed->folders;
  // Descending byte order puts every folder before the folders that hold it.
  std::sort(folders.begin(), folders.end(), std::greater<>());
  for (const std::string& rel : folders)
    if (auto st = remove_emptied(child(src, rel), rel, kept, counters); !st) return st;
  return remove_emptied(src, "", kept, counters);
}

// The folder's contents, then the final bits of the folders it made writable only to
// fill them, deepest first, whatever the outcome.
base::Status transfer_folder(const Endpoint& src, const Endpoint& target, bool move, const Decisions& decisions,
                             TransferCounters& counters, const CountersProgress& progress) {
  std::vector<Closing> closing;
  auto filled = fill_folder(src, target, move, decisions, counters, progress, closing);
  std::sort(closing.begin(), closing.end(), [](const Closing& a, const Closing& b) { return a.rel > b.rel; });
  for (const Closing& c : closing) {
    auto set = set_folder_mode(c.rel.empty() ? target : child(target, c.rel), c.mode);
    if (!set && filled) filled = std::move(set);
  }
  return filled;
}

base::Status transfer_one(const Context& ctx, conn::Registry& reg, const std::string& source, const Endpoint& dest,
                          bool move, const Decisions& decisions, TransferCounters& counters,
                          const CountersProgress& progress) {
  auto src = resolve(ctx, reg, source);
  if (!src) return base::fail(src.error());
  auto target = landing_of(*src, dest, source);
  if (!target) return base::fail(target.error());
  // What the source is itself: a link is never taken for what it names.
  auto kind = kind_of(*src);
  if (!kind) return base::fail(kind.error());
  // A special file chosen itself is refused before anything opens it (a pipe would
  // wait for a writer).
  if (*kind == Kind::special) return base::fail(display(*src) + ": not a regular file");
  if (*kind == Kind::link) {
    auto folder = is_dir(*src);
    if (!folder) return base::fail(folder.error());
    if (*folder) return transfer_link(*src, *target, move, decisions, counters, progress);
  }
  if (*kind != Kind::folder) return transfer_file(*src, *target, move, decisions, counters, progress);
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
  // Local files land through the caller's queue, or through one of this call's own,
  // finished before it answers.
  const bool own_landing = dest->local() != nullptr && !counters.landing;
  if (const auto* local = std::get_if<LocalPlace>(&dest->place)) counters.local_root = local->path;
  if (own_landing) counters.landing = std::make_shared<fs::LandingQueue>();
  base::Status outcome;
  for (const std::string& source : sources) {
    outcome = transfer_one(ctx, reg, source, *dest, move, decisions, counters, progress);
    if (!outcome) break;
  }
  if (own_landing) {
    auto landed = counters.landing->finish();
    counters.landing.reset();
    if (outcome && !landed) outcome = std::move(landed);
  }
  return outcome;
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
  // The last destination written, which the event saying the task is finishing names.
  std::string last = order.dest_dir;
  base::Status outcome;
  // Nothing may escape the task, and the page waits for exactly one end.
  try {
    if (!reg) throw std::runtime_error("no connection registry");
    const CountersProgress progress = [&last,
                                       report = remote_progress(ctx, order.id, order.total_files, order.total_bytes)](
                                          const TransferCounters& c, const std::string& current) {
      last = current;
      report(c, current);
    };
    counters.landing = std::make_shared<fs::LandingQueue>();
    outcome = transfer_remote(ctx, *reg, order.op == "move", order.sources, order.dest_dir, order.decisions, counters,
                              progress);
  } catch (const std::exception& e) {
    outcome = base::fail(std::string("transfer failed: ") + e.what());
  }
  // Done only once on the disk: the local files written are named and flushed first,
  // after a failure or a cancel too; the dialog says so while it takes long.
  if (counters.landing) {
    const ProgressTarget target{.id = order.id, .total_files = order.total_files, .total_bytes = order.total_bytes};
    auto landed = counters.landing->finish([&] { send_progress(ctx.emit, target, counters, last, true); });
    if (outcome && !landed) outcome = std::move(landed);
    counters.landing.reset();
  }
  send_done(ctx, order.id, outcome, counters);
}

}  // namespace xfer
