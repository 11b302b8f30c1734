#pragma once
// Hands work to the main thread from a pool thread and waits for its answer. The main
// thread must keep running its loop meanwhile, so this is never called on it.
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "base/main_thread.hpp"

namespace desktop {

// `start(done)` runs on the main thread; the caller waits until `done` was called
// (once; later calls are ignored), which may be after `start` has returned.
template <class T, class Start>
T await_on_main(Start start) {
  struct Pending {
    std::promise<T> promise;
    std::once_flag once;
  };
  auto pending = std::make_shared<Pending>();
  auto answer = pending->promise.get_future();
  base::post_to_main([pending, start = std::move(start)]() mutable {
    start([pending](T value) { std::call_once(pending->once, [&] { pending->promise.set_value(std::move(value)); }); });
  });
  return answer.get();
}

// Runs `fn` on the main thread and waits for its value.
template <class Fn>
auto run_on_main(Fn fn) -> decltype(fn()) {
  using T = decltype(fn());
  return await_on_main<T>([fn = std::move(fn)](const std::function<void(T)>& done) mutable { done(fn()); });
}

}  // namespace desktop
