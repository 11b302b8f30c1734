// The local walk behind folder sizes. Folders are read by up to half again as many
// threads as the process has cores (a walker also waits, for the disk where the tree is
// not in memory and for the cores it shares), taken from the blocking pool as the walk
// finds more folders than threads; totals are sums and the hard-link set is shared, so
// the answer does not depend on who read what.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/paths.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "fs/dir_reader.hpp"
#include "fs/dir_size.hpp"
#include "fs/stat_fields.hpp"

namespace fs {
namespace {

constexpr std::size_t kMaxWalkers = 16;
constexpr std::size_t kWalkBuffer = 64 * 1024;

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ULL ^
                                      static_cast<std::uint64_t>(id.dev));
  }
};

// One measurement, shared by its walkers. Invariant: the walk is over exactly when no
// folder is pending and no walker is reading one; from then on nothing changes.
struct Walk {
  dev_t device = 0;
  std::size_t max_walkers = 1;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> pending;  // folders still to read, last in first out
  std::size_t busy = 0;
  std::size_t walkers = 1;  // started so far, the caller's thread included
  DirSize total;

  std::mutex seen_mutex;
  std::unordered_set<FileId, FileIdHash> seen;  // multiply-linked files already counted

  [[nodiscard]] bool over() const { return pending.empty() && busy == 0; }
};

// Whether an object found in the tree adds to the figures: on the root's volume, and a
// file with several links only the first time it is met.
bool counts(Walk& w, const struct stat& st) {
  if (st.st_dev != w.device) return false;
  if (S_ISDIR(st.st_mode) || st.st_nlink <= 1) return true;
  const std::lock_guard lock(w.seen_mutex);
  return w.seen.insert({st.st_dev, st.st_ino}).second;
}

// Counts the entries of one folder and collects its subfolders. A folder that cannot be
// opened adds nothing more (its own blocks were counted when it was found).
DirSize read_folder(Walk& w, const std::string& dir, DirReader& reader, std::vector<std::string>& subfolders) {
  DirSize t;
  const base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return t;
  reader.reset(fd.get());
  struct stat st {};
  while (const auto name = reader.next()) {
    if (::fstatat(fd.get(), name->data(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!counts(w, st)) continue;
    t.bytes += allocated_bytes(st);
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(base::join_path(dir, *name));
    } else {
      ++t.files;
    }
  }
  return t;
}

void walk(const std::shared_ptr<Walk>& w);

// Called with the lock held: another walker is worth it while folders wait unread. The
// one asking starts it once it has let go of the lock, so that the others do not wait
// for a thread to be made.
bool wants_walker(Walk& w) {
  if (w.pending.size() < 2 || w.walkers >= w.max_walkers) return false;
  ++w.walkers;
  return true;
}

// Called without the lock.
void start_walker(const std::shared_ptr<Walk>& w) {
  try {
    base::Runtime::global().spawn_blocking([w] { walk(w); });
  } catch (const std::exception&) {
    // No thread to be had: the walkers there are do the rest.
    const std::lock_guard lock(w->mutex);
    --w->walkers;
  }
}

void walk(const std::shared_ptr<Walk>& w) {
  DirReader reader(kWalkBuffer);
  std::vector<std::string> subfolders;
  std::unique_lock lock(w->mutex);
  for (;;) {
    w->changed.wait(lock, [&] { return !w->pending.empty() || w->busy == 0; });
    if (w->pending.empty()) break;
    const std::string dir = std::move(w->pending.back());
    w->pending.pop_back();
    ++w->busy;
    lock.unlock();

    const DirSize t = read_folder(*w, dir, reader, subfolders);

    lock.lock();
    --w->busy;
    w->total.files += t.files;
    w->total.bytes += t.bytes;
    for (auto& s : subfolders) w->pending.push_back(std::move(s));
    subfolders.clear();
    const bool grow = wants_walker(*w);
    w->changed.notify_all();
    if (grow) {
      lock.unlock();
      start_walker(w);
      lock.lock();
    }
  }
}

}  // namespace

DirSize disk_usage(std::string_view root) {
  struct stat st {};
  if (root.find('\0') != std::string_view::npos) return {};  // no such file can exist
  const std::string root_path(root);
  if (::lstat(root_path.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {1, allocated_bytes(st)};

  auto w = std::make_shared<Walk>();
  w->device = st.st_dev;
  w->max_walkers = std::clamp<std::size_t>(base::usable_cores() + (base::usable_cores() + 1) / 2, 1, kMaxWalkers);
  w->total.bytes = allocated_bytes(st);
  w->pending.push_back(root_path);
  walk(w);
  // The walk is over: late walkers only see that and leave.
  const std::lock_guard lock(w->mutex);
  return w->total;
}

}  // namespace fs
