// The entries of one open folder with their statuses. The names are read in runs of a
// fixed length; each run, once read, is open to the status reads, which on a large
// folder are spread over several threads of the blocking pool while the names are still
// being read. Every entry keeps its place in the folder's order.
#include "fs/folder_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "fs/dir_reader.hpp"
#include "fs/local_entry.hpp"
#include "fs/stat_fields.hpp"

namespace fs {
namespace {

// What one status read found; `ok` is false for a vanished or unreadable entry, which
// is left out of the listing.
struct Status {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  bool is_dir = false;
  bool ok = false;
};

// A run of consecutive names, NUL-terminated one after another.
struct Run {
  std::string arena;
  std::vector<std::uint32_t> starts;
  std::vector<Status> found;

  void examine(int dir_fd) {
    found.resize(starts.size());
    struct stat st {};
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (::fstatat(dir_fd, arena.data() + starts[i], &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      found[i] = {static_cast<std::uint64_t>(st.st_size), mtime_ms_of(st), S_ISDIR(st.st_mode), true};
    }
  }

  // The run's entries into their places; one left out keeps its empty name (no entry
  // has one). The run's own memory is given back.
  void build(Entry* into) {
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (found[i].ok) into[i] = entry_of(arena.data() + starts[i], found[i]);
    }
    arena = std::string();
    starts = std::vector<std::uint32_t>();
    found = std::vector<Status>();
  }

  static Entry entry_of(std::string_view raw_name, const Status& st) {
    return local_entry(raw_name, st.is_dir, st.size, st.mtime_ms);
  }
};

// Small runs let helpers start on a folder's first names, and keep every thread busy to
// the end even when the machine lends some of them less time than others.
constexpr std::size_t kRunLength = 256;
constexpr std::size_t kMaxStatThreads = 8;
constexpr std::size_t kWakeRuns = 4;

// The runs of one listing, shared by the reading thread and its helpers. While the names
// are read, runs get their status reads; once reading has ended the listing's entries
// exist (run k's at k * kRunLength) and runs are built into them, with their status
// reads first where still missing, so that every entry is made once, in its place.
// Invariant: the listing is complete exactly when reading has ended and every run is
// built.
struct StatWork : std::enable_shared_from_this<StatWork> {
  int dir_fd = -1;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Run> runs;            // appended while read; elements never move
  std::size_t next_examined = 0;   // runs before this one have their status reads taken
  std::vector<std::size_t> ready;  // examined runs waiting for the entries to exist
  std::size_t built = 0;
  bool reading = true;
  Entry* entries = nullptr;  // valid once reading has ended

  // Works on runs as they come until reading has ended and none is left. Each thread
  // reads statuses through a descriptor of its own: threads sharing one open folder
  // would all count references on it, one contended cache line per status read.
  void work_runs() {
    const base::UniqueFd own(::openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int at = own ? own.get() : dir_fd;
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return next_examined < runs.size() || !reading; });
      std::size_t k = 0;
      bool examine = false;
      if (!reading && !ready.empty()) {
        k = ready.back();
        ready.pop_back();
      } else if (next_examined < runs.size()) {
        k = next_examined++;
        examine = true;
      } else {
        return;  // reading is over and every run is taken
      }
      bool placed = !reading;
      Run& run = runs[k];
      lock.unlock();
      if (examine) run.examine(at);
      if (placed) run.build(entries + k * kRunLength);
      lock.lock();
      if (!placed && !reading) {
        // Reading ended while this run was examined: build it now.
        placed = true;
        lock.unlock();
        run.build(entries + k * kRunLength);
        lock.lock();
      }
      if (!placed) {
        ready.push_back(k);
      } else if (++built == runs.size()) {
        changed.notify_all();
      }
    }
  }

  // The first helper's work: it starts up to `more` others, while runs are still to come
  // or wait unexamined, and then examines runs itself. Starting a thread costs a few
  // hundred microseconds on some machines; here that cost is off the reading thread.
  void start_helpers(std::size_t more) {
    for (; more > 0; --more) {
      {
        const std::lock_guard lock(mutex);
        if (!reading && next_examined >= runs.size()) break;
      }
      try {
        base::Runtime::global().spawn_blocking([self = shared_from_this()] { self->work_runs(); });
      } catch (const std::exception&) {
        break;  // no more threads: those there are do the rest
      }
    }
    work_runs();
  }

  // Waking a helper costs the reading thread a system call: helpers are woken together,
  // once every kWakeRuns runs, each then taking one of the runs waiting.
  void publish(Run run) {
    bool wake = false;
    {
      const std::lock_guard lock(mutex);
      runs.push_back(std::move(run));
      wake = runs.size() - next_examined >= kWakeRuns;
    }
    if (wake) changed.notify_all();
  }
};

}  // namespace

std::vector<Entry> folder_entries(int dir_fd) {
  auto work = std::make_shared<StatWork>();
  work->dir_fd = dir_fd;
  const std::size_t helpers_max = std::clamp<std::size_t>(base::usable_cores(), 1, kMaxStatThreads) - 1;
  bool helping = false;
  std::size_t count = 0;
  {
    DirReader reader;
    reader.reset(dir_fd);
    Run run;
    while (const auto name = reader.next()) {
      ++count;
      run.starts.push_back(static_cast<std::uint32_t>(run.arena.size()));
      run.arena.append(name->data(), name->size() + 1);
      if (run.starts.size() < kRunLength) continue;
      work->publish(std::move(run));
      run = Run{};
      // A folder of a single run is examined by this thread alone. Helpers that start
      // after every run is taken find nothing to do; the shared ownership keeps the
      // work alive for them.
      if (!helping && helpers_max > 0) {
        helping = true;
        try {
          base::Runtime::global().spawn_blocking([work, helpers_max] { work->start_helpers(helpers_max - 1); });
        } catch (const std::exception&) {
          // No thread to be had: this one does the rest.
        }
      }
    }
    if (!run.starts.empty()) work->publish(std::move(run));
  }

  std::vector<Entry> out(count);
  {
    const std::lock_guard lock(work->mutex);
    work->entries = out.data();
    work->reading = false;
  }
  work->changed.notify_all();
  work->work_runs();
  {
    std::unique_lock lock(work->mutex);
    work->changed.wait(lock, [&] { return work->built == work->runs.size(); });
  }

  // Entries whose status could not be read leave gaps; close them in order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].name.empty()) continue;
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);
  return out;
}

}  // namespace fs
