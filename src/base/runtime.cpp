#include "base/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <memory>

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

Runtime::Runtime(std::size_t task_threads) {
  if (task_threads == 0) task_threads = std::max(2u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < task_threads; ++i) task_threads_.emplace_back([this] { task_worker(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  tasks_ready_.notify_all();
  blocking_ready_.notify_all();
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
    tasks_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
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
