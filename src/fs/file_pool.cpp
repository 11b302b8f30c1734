/*
 * Runs file-copy tasks on worker threads that the first push() starts. The walker fills a batch,
 * and push() queues it, waiting while the queue is full. Each worker runs its batches against a
 * Job of its own and adds that job's counters to the shared job under progress_lock_. The first
 * failure is kept under lock_ and flagged in failed_ so that add() and run() stop early. drain()
 * hands it back, and a link loop is passed over instead.
 */
#include "fs/file_pool.hpp"

#include <exception>
#include <utility>

namespace fs {
namespace {

// add() hands over a batch at every 32nd task, and drain() hands over the rest.
constexpr std::size_t kBatchFiles = 32;
// With three workers, push() waits once six batches are queued.
constexpr std::size_t kQueuedPerWorker = 2;

}  // namespace

FilePool::FilePool(Job& job, const ProgressFn& progress, std::size_t workers)
    : job_(job), progress_(progress), workers_(workers == 0 ? 1 : workers) {}

FilePool::~FilePool() {
  (void)drain();
  for (auto& t : threads_) t.request_stop();
  threads_.clear();  // a stop request wakes the waiting workers
}

bool FilePool::add(Task task) {
  if (failed_.load()) return false;
  pending_.push_back(std::move(task));
  if (pending_.size() >= kBatchFiles) push(std::exchange(pending_, {}));
  return true;
}

void FilePool::push(Batch batch) {
  std::unique_lock hold(lock_);
  if (threads_.empty()) {
    threads_.reserve(workers_);
    for (std::size_t i = 0; i < workers_; ++i) threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
  // Waking on failure_ as well lets a walker blocked on a full queue return after a worker failed,
  // dropping its batch.
  room_or_idle_.wait(hold, [&] { return failure_ || queue_.size() < workers_ * kQueuedPerWorker; });
  if (failure_) return;
  queue_.push_back(std::move(batch));
  work_ready_.notify_one();
}

base::Status FilePool::drain() {
  if (!pending_.empty()) push(std::exchange(pending_, {}));
  std::unique_lock hold(lock_);
  room_or_idle_.wait(hold, [&] { return queue_.empty() && running_ == 0; });
  if (!failure_) return {};
  // Clearing both failure_ and failed_ lets add() accept files again after drain() has reported
  // the error.
  failed_.store(false);
  return base::fail(std::exchange(failure_, std::nullopt).value());
}

void FilePool::settle(Job& mine, const std::string* current) {
  // The worker's counters are moved out and zeroed, so each amount reaches the shared job once.
  job_.done_files += std::exchange(mine.done_files, 0);
  job_.done_bytes += std::exchange(mine.done_bytes, 0);
  job_.skipped += std::exchange(mine.skipped, 0);
  for (std::string& item : mine.left_out) job_.left_out.push_back(std::move(item));
  mine.left_out.clear();
  if (current != nullptr) progress_(job_, *current);
}

void FilePool::run(Batch& batch, Job& mine, const ProgressFn& report) {
  for (Task& task : batch) {
    if (failed_.load()) return;
    base::Status done;
    try {
      done = task(mine, report);
    } catch (const std::exception& e) {
      done = base::fail(std::string("copy failed: ") + e.what());
    }
    {
      const std::scoped_lock hold(progress_lock_);
      settle(mine, nullptr);
      if (!done && done.error().is(base::ErrorKind::link_loop)) {
        job_.pass_over(std::move(done).error());
        continue;
      }
    }
    if (!done) {
      const std::scoped_lock hold(lock_);
      if (!failure_) failure_ = std::move(done).error();
      failed_.store(true);
      return;
    }
  }
}

void FilePool::work(std::stop_token stop) {
  // The worker's own job: the shared cancel flag, its own buffer and counters. Files
  // reach the pool only in folders this copy made, where no decision is consulted.
  Job mine;
  mine.cancel = job_.cancel;
  mine.durable = job_.durable;
  mine.landing = job_.landing;
  const ProgressFn report = [this](Job& j, const std::string& current) {
    const std::scoped_lock hold(progress_lock_);
    settle(j, &current);
  };
  std::unique_lock hold(lock_);
  for (;;) {
    // The stop_token overload also returns when a stop is requested, and an empty queue then tells
    // the worker to end.
    work_ready_.wait(hold, stop, [&] { return !queue_.empty(); });
    if (queue_.empty()) return;  // asked to stop
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    room_or_idle_.notify_one();  // room in the queue
    hold.unlock();
    run(batch, mine, report);
    batch.clear();
    hold.lock();
    --running_;
    room_or_idle_.notify_one();
  }
}

}  // namespace fs
