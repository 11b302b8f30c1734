#include "fs/landing_queue.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/os_error.hpp"
#include "fs/fs_ops.hpp"

namespace fs {
namespace {

// A batch is handed to the queue's thread at this many files or bytes, whichever comes
// first: few enough open files, and flushes large enough to cost little each.
constexpr std::size_t kLandingFiles = 128;
constexpr std::uint64_t kLandingBytes = std::uint64_t{64} << 20;

std::atomic<bool>& each_forced() {
  static std::atomic<bool> forced{[] {
    const char* v = std::getenv("OVK_FLUSH_EACH");
    return v != nullptr && v[0] == '1';
  }()};
  return forced;
}

// File systems whose syncfs writes every file's data and the names made so far to the
// disk and reports a write that failed (Linux 5.8 and later). Elsewhere (FUSE, network
// file systems) syncfs may do nothing at all, and each file is flushed by itself.
bool syncfs_flushes(int fd) {
  if (each_forced().load()) return false;
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case TMPFS_MAGIC:  // nothing to keep across a power cut
      return true;
    default:
      return false;
  }
}

int flush_fd(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }
int flush_file_system(int fd) { return ::syncfs(fd) == 0 ? 0 : errno; }

}  // namespace

void force_flush_each(bool on) { each_forced().store(on); }

LandingQueue::LandingQueue() = default;

LandingQueue::~LandingQueue() { (void)finish(); }

std::shared_ptr<LandingQueue::Folder> LandingQueue::folder_for(int dir) {
  struct stat st {};
  const bool known = ::fstat(dir, &st) == 0;
  {
    const std::scoped_lock hold(lock_);
    if (known && last_folder_ && last_folder_->dev == st.st_dev && last_folder_->ino == st.st_ino) return last_folder_;
  }
  auto folder = std::make_shared<Folder>();
  // Opened anew, not duplicated: a path-only descriptor could not be flushed.
  folder->fd.reset(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  folder->dev = st.st_dev;
  folder->ino = st.st_ino;
  if (!folder->fd || !known) return nullptr;
  const std::scoped_lock hold(lock_);
  last_folder_ = folder;
  return folder;
}

base::Status LandingQueue::add(PendingFile file, std::uint64_t bytes) {
  auto folder = folder_for(file.folder());
  if (!folder) {
    // Without a descriptor of its own for the folder, the file lands here and now.
    return file.commit(PendingFile::Flush::durable);
  }
  file.borrow_folder(folder->fd.get());
  std::unique_lock hold(lock_);
  waiting_.emplace(folder->dev, folder->ino, file.name());
  filling_.push_back(Entry{std::move(folder), std::move(file), bytes});
  filling_bytes_ += bytes;
  if (filling_.size() >= kLandingFiles || filling_bytes_ >= kLandingBytes) hand_over(hold);
  if (failure_) return base::fail(*failure_);
  return {};
}

base::Status LandingQueue::settle_name(int dir, const std::string& name) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return {};
  {
    const std::scoped_lock hold(lock_);
    if (!waiting_.contains(Waiting{st.st_dev, st.st_ino, name})) return {};
  }
  return finish();
}

void LandingQueue::touch(int dir) {
  if (!syncfs_flushes(dir)) {
    if (const int err = flush_folder(dir); err != 0) keep_failure(base::Error(base::os_error_text(err)));
    return;
  }
  struct stat st {};
  if (::fstat(dir, &st) != 0) return;
  {
    const std::scoped_lock hold(lock_);
    for (const auto& f : touched_)
      if (f->dev == st.st_dev) return;  // one folder per file system will do for its syncfs
  }
  if (auto folder = folder_for(dir)) {
    const std::scoped_lock hold(lock_);
    touched_.push_back(std::move(folder));
  }
}

void LandingQueue::hand_over(std::unique_lock<std::mutex>& hold) {
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
  // One batch waits at most while another lands: the files held open stay few.
  idle_.wait(hold, [&] { return ready_.empty(); });
  ready_.push_back(std::exchange(filling_, {}));
  filling_bytes_ = 0;
  wake_.notify_one();
}

void LandingQueue::keep_failure(base::Error error) {
  const std::scoped_lock hold(lock_);
  if (!failure_) failure_ = std::move(error);
}

base::Status LandingQueue::finish(const std::function<void()>& on_slow, std::chrono::milliseconds patience) {
  std::unique_lock hold(lock_);
  if (!filling_.empty()) hand_over(hold);
  if (!thread_.joinable() && touched_.empty() && named_on_.empty()) {
    if (failure_) return base::fail(*std::exchange(failure_, std::nullopt));
    return {};
  }
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
  const std::uint64_t round = settled_rounds_ + 1;
  settle_asked_ = true;
  wake_.notify_one();
  const auto settled = [&] { return settled_rounds_ >= round; };
  if (!idle_.wait_for(hold, patience, settled)) {
    if (on_slow) {
      hold.unlock();
      on_slow();
      hold.lock();
    }
    idle_.wait(hold, settled);
  }
  if (failure_) return base::fail(*std::exchange(failure_, std::nullopt));
  return {};
}

void LandingQueue::work(std::stop_token stop) {
  std::unique_lock hold(lock_);
  for (;;) {
    wake_.wait(hold, stop, [&] { return !ready_.empty() || settle_asked_; });
    if (!ready_.empty()) {
      Batch batch = std::move(ready_.front());
      ready_.pop_front();
      idle_.notify_all();  // room for the next batch
      hold.unlock();
      land(batch);
      hold.lock();
      for (const Entry& e : batch) waiting_.erase(Waiting{e.folder->dev, e.folder->ino, e.file.name()});
      hold.unlock();
      batch.clear();
      hold.lock();
      continue;
    }
    if (!settle_asked_) return;  // asked to stop
    hold.unlock();
    settle_names();
    hold.lock();
    settle_asked_ = false;
    ++settled_rounds_;
    idle_.notify_all();
  }
}

void LandingQueue::land(Batch& batch) {
  // The batch's files by file system, in the order they came.
  std::map<dev_t, std::vector<Entry*>> by_system;
  for (Entry& e : batch) by_system[e.folder->dev].push_back(&e);
  for (auto& [dev, entries] : by_system) {
    // The first file's descriptor was opened first: syncfs through it reports any write
    // of the file system that failed since, which covers the whole batch.
    const bool whole = syncfs_flushes(entries.front()->file.fd());
    if (whole) {
      if (const int err = flush_file_system(entries.front()->file.fd()); err != 0) {
        keep_failure(base::Error(error_at(entries.front()->file.dest(), err)));
        continue;  // the batch's files go unnamed; what they would replace stays
      }
    }
    std::vector<std::shared_ptr<Folder>> named_into;  // outside syncfs: flushed once their files are in
    for (Entry* e : entries) {
      if (!whole) {
        if (const int err = flush_fd(e->file.fd()); err != 0) {
          keep_failure(base::Error(error_at(e->file.dest(), err)));
          continue;
        }
      }
      const std::string shown = e->file.dest();
      if (auto named = e->file.commit(PendingFile::Flush::lazy); !named) {
        keep_failure(std::move(named).error());
        continue;
      }
      if (whole) {
        const std::scoped_lock hold(lock_);
        named_on_.insert_or_assign(dev, Named{e->folder, shown});
      } else if (named_into.empty() || named_into.back() != e->folder) {
        named_into.push_back(e->folder);
      }
    }
    for (const auto& folder : named_into) {
      if (const int err = flush_fd(folder->fd.get()); err != 0) keep_failure(base::Error(base::os_error_text(err)));
    }
  }
}

void LandingQueue::settle_names() {
  std::map<dev_t, Named> named;
  std::vector<std::shared_ptr<Folder>> touched;
  {
    const std::scoped_lock hold(lock_);
    named = std::exchange(named_on_, {});
    touched = std::exchange(touched_, {});
  }
  for (const auto& folder : touched) {
    if (named.contains(folder->dev)) continue;
    if (syncfs_flushes(folder->fd.get())) {
      named.emplace(folder->dev, Named{folder, {}});
    } else if (const int err = flush_fd(folder->fd.get()); err != 0) {
      keep_failure(base::Error(base::os_error_text(err)));
    }
  }
  for (const auto& [dev, n] : named) {
    if (const int err = flush_file_system(n.folder->fd.get()); err != 0) {
      keep_failure(base::Error(n.shown.empty() ? base::os_error_text(err) : error_at(n.shown, err)));
    }
  }
}

}  // namespace fs
