#pragma once
// A few threads that copy the files of folders a tree copy made itself, so the kernel's
// per-file work (open, create, link) overlaps; the walking thread keeps everything else.
// The walker hands files out in batches, so the threads meet rarely.
// Invariants: while a file is queued or running, the walker touches the job only through
// this pool (its cancel flag excepted) and calls no progress; workers call the progress
// callback one at a time under the pool's progress lock; a worker reports into a job of
// its own whose counters are added to the shared job before each progress call and when
// the file ends, so the shared counters only ever grow, as in a serial copy. Files larger than one
// step take turns (large_file_turn), so big files stream one after another.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "fs/job.hpp"

namespace fs {

class FilePool {
 public:
  // One file's copy, given the job and progress callback it reports into.
  using Task = std::function<base::Status(Job&, const ProgressFn&)>;

  // Workers start with the first queued file; `job` and `progress` must outlive the pool.
  FilePool(Job& job, const ProgressFn& progress, std::size_t workers = 3);
  FilePool(const FilePool&) = delete;
  FilePool& operator=(const FilePool&) = delete;
  // Waits for the queued files, then ends the workers.
  ~FilePool();

  // Queues one file (walker only); waits while the queue is full. Answers false, queuing
  // nothing, once a file failed: the copy stops there, as a serial copy would.
  [[nodiscard]] bool add(Task task);

  // Held by a worker while it copies a file larger than one step.
  [[nodiscard]] std::unique_lock<std::mutex> large_file_turn() { return std::unique_lock(large_); }

  // Waits until no file is queued or running; answers the first failure (a link loop
  // is the job's passed-over failure instead, as in a serial copy). Afterwards the
  // walker may use the job directly again.
  [[nodiscard]] base::Status drain();

 private:
  using Batch = std::vector<Task>;

  void push(Batch batch);
  void work(std::stop_token stop);
  // Runs a batch's files in order, up to the first failure here or in another worker.
  void run(Batch& batch, Job& mine, const ProgressFn& report);
  void settle(Job& mine, const std::string* current);  // caller holds progress_lock_

  Job& job_;
  const ProgressFn& progress_;
  std::size_t workers_;
  Batch pending_;    // the walker's batch being filled
  std::mutex lock_;  // the queue, running_ and failure_
  std::condition_variable_any work_ready_;
  std::condition_variable_any room_or_idle_;  // the walker waits on it
  std::deque<Batch> queue_;
  std::size_t running_ = 0;
  std::optional<base::Error> failure_;
  std::atomic<bool> failed_{false};  // failure_ is set, read without the lock
  // The shared job's counters and the progress callback; never held together with lock_.
  std::mutex progress_lock_;
  std::mutex large_;                   // never taken while holding another of the pool's locks
  std::vector<std::jthread> threads_;  // last: stopped and joined before the rest goes
};

}  // namespace fs
