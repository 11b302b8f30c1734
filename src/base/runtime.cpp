#include "base/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

namespace base {
namespace {

constexpr std::size_t kMaxBlockingThreads = 512;
constexpr auto kBlockingIdleExit = std::chrono::seconds(10);

}  // namespace

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Runtime::Runtime(std::size_t task_threads)
    : task_threads_max_(task_threads == 0 ? std::max(2u, std::thread::hardware_concurrency()) : task_threads) {
  task_threads_.reserve(task_threads_max_);
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  tasks_ready_.notify_all();
  blocking_ready_.notify_all();
  // No task is spawned from here on, so the set of task threads is final.
  for (auto& t : task_threads_) t.join();
  // Blocking threads are detached; wait until the idle ones have seen the stop.
  std::unique_lock lock(mutex_);
  while (blocking_threads_ > 0) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
}

Runtime& Runtime::global() {
  // Deliberately leaked: detached tasks may still run while static destructors do.
  static Runtime* const rt = std::make_unique<Runtime>().release();
  return *rt;
}

void Runtime::spawn(Work work) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(work));
    // A task thread is started only when no idle one can take the task: a process that
    // runs one command does not pay for a thread per core it never uses.
    if (!stopping_ && tasks_idle_ < tasks_.size() && task_threads_.size() < task_threads_max_) {
      try {
        task_threads_.emplace_back([this] { task_worker(); });
        return;
      } catch (const std::system_error&) {
        // The threads there are take the task in turn; with none it would never run.
        if (task_threads_.empty()) {
          tasks_.pop_back();
          throw;
        }
      }
    }
  }
  tasks_ready_.notify_one();
}

void Runtime::spawn_blocking(Work work) {
  bool grow = false;
  {
    std::lock_guard lock(mutex_);
    blocking_.push_back(std::move(work));
    if (blocking_idle_ < blocking_.size() && blocking_threads_ < kMaxBlockingThreads) {
      ++blocking_threads_;
      grow = true;
    }
  }
  if (grow) {
    std::thread([this] { blocking_worker(); }).detach();
  } else {
    blocking_ready_.notify_one();
  }
}

void Runtime::task_worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++tasks_idle_;
    tasks_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --tasks_idle_;
    if (tasks_.empty()) return;
    Work work = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
}

void Runtime::blocking_worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++blocking_idle_;
    const bool woke =
        blocking_ready_.wait_for(lock, kBlockingIdleExit, [this] { return stopping_ || !blocking_.empty(); });
    --blocking_idle_;
    if (!woke || blocking_.empty()) {
      --blocking_threads_;
      return;
    }
    Work work = std::move(blocking_.front());
    blocking_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace base
