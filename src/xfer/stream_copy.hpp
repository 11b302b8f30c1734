#pragma once
// Copying one file between two endpoints of any kind through a 1 MiB buffer, with the
// user's conflict decision, the transfer's counters, progress after every chunk and the
// cancel flag read before every read.
//
// No destination carries its final name before it is complete: a local file is written
// as a PendingFile (unnamed, or a hidden sibling) and given its name at the end, an
// object is completed only when its writer closes. A failure or a cancel removes only what this copy wrote, so an
// overwritten file stays as it was. Blocks: callers run on the blocking pool.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/stale_sweep.hpp"
#include "fs/decision.hpp"
#include "xfer/endpoint.hpp"
#include "xfer/transfers.hpp"

namespace fs {
class LandingQueue;
}

namespace xfer {

// A remote transfer's running totals (the counters every transfer keeps), owned by its
// task and lent to every copy.
struct TransferCounters : fs::Counters {
  CancelFlag cancel;
  // Parent folders this transfer made already, so each is asked for once.
  std::set<std::string> made_folders;
  // The names of the files in each remote destination folder, listed once when the
  // transfer first decides about a file there (see CopyOptions::listed); none where the
  // listing could not say, whose files are each asked for.
  std::map<std::string, std::optional<std::set<std::string>>> listed_files;
  // The local folder the transfer lands in, when it is local: every folder below it is
  // entered without following links.
  std::string local_root;
  // Per remote destination folder, listed once: the hidden files there that rest since
  // more than a day, among them temporaries killed transfers left (stale_temporaries.hpp).
  std::map<std::string, std::vector<std::string>> stale_temporaries;
  // Remote files a folder's copy wrote whose sizes are read back from one listing of
  // their folder once the folder's files are copied (see CopyOptions::prove_later).
  std::vector<std::pair<Endpoint, std::uint64_t>> unproven;
  // Where local files wait for their names until their data is on the disk, when the
  // transfer lands in a local folder; whoever sets it finishes it before the transfer
  // answers. Without it every local file is flushed by itself.
  std::shared_ptr<fs::LandingQueue> landing;
  // The same for local folders (base/stale_sweep.hpp).
  base::StaleSweep local_stale{base::StaleSweep::Kind::copies};

  [[nodiscard]] bool cancelled() const { return cancel->load(); }
};

// How the per-folder tables above name one folder of one connection.
[[nodiscard]] inline std::string folder_key(const RemotePlace& r, const std::string& folder) {
  return r.id + "\n" + folder;
}

// Called after every chunk written and every file finished, with the destination's
// display text.
using CountersProgress = std::function<void(const TransferCounters&, const std::string& current)>;

// Destination display text -> decision.
using Decisions = fs::Decisions;

// What one file's copy did.
// How many of the last bytes copied from a remote source a move keeps, to read them again
// before it deletes the source (one read request on every protocol).
inline constexpr std::size_t kTailBytes = 32 * 1024;

struct Copied {
  bool skipped = false;
  std::uint64_t bytes = 0;  // the source bytes read and written
  FileVersion version;      // the source's version those bytes are (none when skipped)
  // The last bytes copied (up to kTailBytes) from a remote source; empty for a local one,
  // whose inode tells it apart.
  std::string tail;
};

struct CopyOptions {
  // Forces a local copy, and the name it takes, to the disk before it answers: a move
  // deletes its source afterwards. Other local copies are named once their data is on
  // the disk too, in batches (TransferCounters::landing).
  bool durable = false;
  // The destination was just seen to hold a file: an SFTP upload to a server without a
  // replacing rename then moves it aside at once instead of first trying a rename the
  // server would refuse.
  bool replaces = false;
  // The source's size as the plan counted it (a folder's walk); none: a skip asks the
  // source's place.
  std::optional<std::uint64_t> source_bytes;
  // One of many files into one folder: on a place that refuses_taken_names() the
  // transfer's one listing of the destination's folder tells whether a file is there,
  // instead of a stat of each (a name that appears after the listing is kept: the copy
  // then fails with the place's message).
  bool listed = false;
  // A copy (never a move) of many files: a remote destination's size is read back later
  // from its folder's listing (prove_kept) instead of a stat of each file.
  bool prove_later = false;
  // The destination folder this transfer entered above the file (remote::WriteOptions).
  std::string entered;
};

// Copies `src` to exactly `dst`, or leaves an existing `dst` alone ("skip"), or writes
// to a free numbered sibling ("keep_both"). Failure: the message of the step that
// failed, "<dst>: no free name", or "cancelled".
[[nodiscard]] Result<Copied> copy_with_decision(const Endpoint& src, const Endpoint& dst, const Decisions& decisions,
                                                TransferCounters& counters, const CountersProgress& progress,
                                                CopyOptions options = {});

// Copies `src` to exactly `dst`, replacing what is there; answers the bytes copied and
// the source's version. A source that changed while it was read fails the copy, with
// "<path>: changed while it was copied" or what it was found to hold.
[[nodiscard]] Result<Copied> copy_one(const Endpoint& src, const Endpoint& dst, TransferCounters& counters,
                                      const CountersProgress& progress, CopyOptions options = {});

// Reads back the sizes of the files in counters.unproven, one listing per folder (a stat
// of each where the listing fails), and empties the list. Failure: the first file the
// server did not keep whole, "<path>: the server kept <n> of <m> bytes".
[[nodiscard]] base::Status prove_kept(TransferCounters& counters);

// The first of "<stem> (2).<ext>" … "<stem> (999).<ext>" beside `dst` where nothing is;
// none when every one is taken. A name that cannot be checked fails.
[[nodiscard]] Result<std::optional<Endpoint>> unique_remote_name(const Endpoint& dst);

}  // namespace xfer
