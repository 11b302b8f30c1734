#pragma once
// Files written in full wait here for their names, so that a name never reaches the disk
// ahead of the data it names and a copy answers only once everything it wrote would
// survive a power cut.
//
// Files are taken in batches (a few hundred files or some tens of MiB). A thread of the
// queue's own puts a batch's data on the disk, with one syncfs per file system where the
// file system's syncfs flushes its data and journal, else with a flush of every file,
// and only then gives the batch's files their names (PendingFile::commit), while the
// copy writes the next batch. The names reach the disk with the next batch's syncfs, or
// with a flush of each folder named into where syncfs is not trusted; finish() names
// what is left and settles the last names, so that when it answers the copy is durable.
//
// Invariants: a file is named only after its data was flushed without an error; a batch
// whose flush failed names none of its files (the old file, if any, stays); a failure is
// kept and answered by the next add() or by finish(). Every file added is named or
// dropped by the time finish() or the destructor answers.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "fs/pending_file.hpp"

namespace fs {

class LandingQueue {
 public:
  LandingQueue();
  LandingQueue(const LandingQueue&) = delete;
  LandingQueue& operator=(const LandingQueue&) = delete;
  // Names what is still queued, as finish() does.
  ~LandingQueue();

  // Takes `file`, written in full (`bytes` long), to be named once its data is on the
  // disk. Waits while the queue's thread is a batch behind, so that the files held open
  // stay few. Answers the first failure met while naming earlier files, which ends the
  // copy; the file is taken either way.
  [[nodiscard]] base::Status add(PendingFile file, std::uint64_t bytes);

  // Before a name of the folder `dir` is looked at: when a file waiting here will take
  // `name`, everything queued is named first (as finish() does), so that the name is seen
  // taken and the decision for it is made against what is really there.
  [[nodiscard]] base::Status settle_name(int dir, const std::string& name);

  // The folder `dir` received something named at once (a link, a folder): finish()
  // puts its file system's names on the disk too.
  void touch(int dir);

  // Names everything queued and puts the names on the disk; answers the first failure.
  // `on_slow` is called once, on the calling thread, when this has not ended within
  // `patience` (a copy's last flush can take seconds on a slow disk).
  [[nodiscard]] base::Status finish(const std::function<void()>& on_slow = {},
                                    std::chrono::milliseconds patience = std::chrono::milliseconds(80));

 private:
  struct Folder {
    base::UniqueFd fd;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  struct Entry {
    std::shared_ptr<Folder> folder;  // outlives `file`, which borrows its descriptor
    PendingFile file;
    std::uint64_t bytes = 0;
  };
  // A name some queued file will take: its folder's device and inode, and the name.
  using Waiting = std::tuple<dev_t, ino_t, std::string>;
  using Batch = std::vector<Entry>;

  void hand_over(std::unique_lock<std::mutex>& hold);  // the batch being filled
  void work(std::stop_token stop);
  void land(Batch& batch);
  void settle_names();
  void keep_failure(base::Error error);
  [[nodiscard]] std::shared_ptr<Folder> folder_for(int dir);

  std::mutex lock_;
  std::condition_variable_any wake_;  // the queue's thread waits on it
  std::condition_variable_any idle_;  // callers wait on it
  Batch filling_;
  std::uint64_t filling_bytes_ = 0;
  std::deque<Batch> ready_;
  bool settle_asked_ = false;
  std::uint64_t settled_rounds_ = 0;
  std::optional<base::Error> failure_;
  std::set<Waiting> waiting_;            // the names of the files added and not yet landed
  std::shared_ptr<Folder> last_folder_;  // callers only: consecutive files share a folder
  // Per file system whose syncfs flushes it, with names given since the last settling:
  // one folder of it to call syncfs on. Elsewhere each batch flushes its own folders.
  struct Named {
    std::shared_ptr<Folder> folder;
    std::string shown;  // the last file named there, for a failure's message
  };
  std::map<dev_t, Named> named_on_;
  std::vector<std::shared_ptr<Folder>> touched_;  // by touch(), settled with the names
  std::jthread thread_;                           // last: stopped and joined before the rest goes
};

// Test and measuring seam: while set, every file's own data is flushed instead of its
// file system's (as on a file system whose syncfs cannot be trusted).
void force_flush_each(bool on);

}  // namespace fs
