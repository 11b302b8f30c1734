#pragma once
// Two thread pools: a bounded task pool (up to one thread per core, started as tasks
// arrive) for commands and long-running tasks, and an elastic blocking pool for
// file-system and network work that may block for long. A task may wait for blocking
// work: the pools never share threads, so it cannot starve the work it waits for.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

// The cores this process may run on (its CPU affinity), at least 1.
[[nodiscard]] std::size_t usable_cores();

class Runtime {
 public:
  using Work = std::function<void()>;

  explicit Runtime(std::size_t task_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide run time, started on first use and never stopped: running tasks
  // are detached and end with the process.
  static Runtime& global();

  void spawn(Work work);
  void spawn_blocking(Work work);

  // Runs `fn` on the blocking pool and waits for its value.
  template <class Fn>
  auto run_blocking(Fn fn) -> decltype(fn()) {
    using T = decltype(fn());
    std::packaged_task<T()> job(std::move(fn));
    auto done = job.get_future();
    spawn_blocking([job = std::make_shared<std::packaged_task<T()>>(std::move(job))] { (*job)(); });
    return done.get();
  }

 private:
  void task_worker();
  void blocking_worker();

  std::mutex mutex_;
  std::condition_variable tasks_ready_;
  std::condition_variable blocking_ready_;
  std::deque<Work> tasks_;
  std::deque<Work> blocking_;
  std::size_t blocking_threads_ = 0;
  std::size_t blocking_idle_ = 0;
  bool stopping_ = false;
  std::size_t task_threads_max_;
  std::size_t tasks_idle_ = 0;             // task threads waiting for a task
  std::vector<std::thread> task_threads_;  // grows under mutex_ up to task_threads_max_
};

}  // namespace base
