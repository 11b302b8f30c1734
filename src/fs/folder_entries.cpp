// The entries of one open folder with their statuses: names first in one pass, then the
// status reads, which on a large folder are spread over several threads of the
// blocking pool. Every entry keeps its place in the folder's order.
#include "fs/folder_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/runtime.hpp"
#include "fs/dir_reader.hpp"
#include "fs/stat_fields.hpp"

namespace fs {
namespace {

Entry entry_of(std::string_view raw_name, const struct stat& st) {
  Entry e;
  e.name = std::string(raw_name);
  e.is_dir = S_ISDIR(st.st_mode);
  if (!e.is_dir) {
    e.ext = extension_of(e.name);
    e.size = static_cast<std::uint64_t>(st.st_size);
  }
  e.mtime_ms = mtime_ms_of(st);
  e.hidden = is_hidden_name(e.name);
  return e;
}

// The folder's names as the file system yields them, NUL-terminated, one after another.
struct Names {
  std::string arena;
  std::vector<std::uint32_t> starts;
};

Names read_names(int dir_fd) {
  Names n;
  DirReader reader;
  reader.reset(dir_fd);
  while (const auto name = reader.next()) {
    n.starts.push_back(static_cast<std::uint32_t>(n.arena.size()));
    n.arena.append(name->data(), name->size() + 1);
  }
  return n;
}

// One status read per entry, for the entries [begin, end). Vanished or unreadable
// entries are marked and left out later.
void stat_range(int dir_fd, const Names& n, std::size_t begin, std::size_t end, std::vector<Entry>& out,
                std::vector<std::uint8_t>& ok) {
  struct stat st {};
  for (std::size_t i = begin; i < end; ++i) {
    const char* name = n.arena.data() + n.starts[i];
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out[i] = entry_of(name, st);
    ok[i] = 1;
  }
}

// The status reads dominate a listing and the kernel serves them in parallel, so a large
// folder's entries are examined in chunks by several threads.
struct StatWork {
  int dir_fd;
  Names names;
  std::vector<Entry> entries;
  std::vector<std::uint8_t> ok;
  std::size_t chunk = 0;
  std::size_t chunks = 0;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;

  // Takes chunks until none is left; answers once this thread has no more to do.
  void take_chunks() {
    for (;;) {
      const std::size_t c = next.fetch_add(1);
      if (c >= chunks) return;
      const std::size_t begin = c * chunk;
      stat_range(dir_fd, names, begin, std::min(begin + chunk, names.starts.size()), entries, ok);
      const std::lock_guard lock(mutex);
      if (++done == chunks) finished.notify_all();
    }
  }
};

constexpr std::size_t kEntriesPerChunk = 1024;
constexpr std::size_t kMaxStatThreads = 8;

}  // namespace

std::vector<Entry> folder_entries(int dir_fd) {
  auto work = std::make_shared<StatWork>();
  work->dir_fd = dir_fd;
  work->names = read_names(dir_fd);
  const std::size_t count = work->names.starts.size();
  work->entries.resize(count);
  work->ok.assign(count, 0);
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxStatThreads);
  work->chunks = std::min(threads, (count + kEntriesPerChunk - 1) / kEntriesPerChunk);
  if (work->chunks <= 1) {
    stat_range(dir_fd, work->names, 0, count, work->entries, work->ok);
  } else {
    work->chunk = (count + work->chunks - 1) / work->chunks;
    // Helpers that start after every chunk is taken find nothing to do; the shared
    // ownership keeps the work alive for them.
    for (std::size_t i = 1; i < work->chunks; ++i) base::Runtime::global().spawn_blocking([work] { work->take_chunks(); });
    work->take_chunks();
    std::unique_lock lock(work->mutex);
    work->finished.wait(lock, [&] { return work->done == work->chunks; });
  }
  std::vector<Entry> out = std::move(work->entries);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!work->ok[i]) continue;
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);
  return out;
}

}  // namespace fs
