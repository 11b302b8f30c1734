#pragma once
// Work cut into pieces that the blocking pool's threads and the caller share.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>

#include "base/runtime.hpp"

namespace base {

// Runs piece(0) .. piece(count - 1) on the calling thread and up to `helpers` threads of
// the blocking pool, and returns when every piece has run. A helper that starts after
// every piece was taken leaves at once: the shared state keeps what it reads alive, and
// it never reaches `piece`. A piece that throws ends the rest; the first exception is
// thrown here.
class Pieces {
 public:
  explicit Pieces(std::size_t count) : state_(std::make_shared<State>()) { state_->count = count; }

  template <class Piece>
  void run(std::size_t helpers, const Piece& piece) {
    auto work = [state = state_, &piece] {
      for (;;) {
        const std::size_t k = state->next.fetch_add(1);
        if (k >= state->count) return;
        std::exception_ptr failed;
        try {
          if (!state->stopped.load()) piece(k);
        } catch (...) {
          failed = std::current_exception();
          state->stopped.store(true);
        }
        const std::lock_guard lock(state->mutex);
        if (failed && !state->failure) state->failure = failed;
        if (++state->done == state->count) state->finished.notify_all();
      }
    };
    for (std::size_t i = 0; i < helpers && i + 1 < state_->count; ++i) {
      try {
        base::Runtime::global().spawn_blocking(work);
      } catch (...) {
        break;  // no more threads: the others do the rest
      }
    }
    work();
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [&] { return state_->done == state_->count; });
    if (state_->failure) std::rethrow_exception(state_->failure);
  }

 private:
  struct State {
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr failure;
  };
  std::shared_ptr<State> state_;
};

}  // namespace base
