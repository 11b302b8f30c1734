#include "support/main_loop.hpp"

#include <glib.h>

#include <thread>

namespace testing_support {

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  GMainContext* ctx = g_main_context_default();
  g_main_context_acquire(ctx);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(ctx, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_main_context_release(ctx);
  return done();
}

void run_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  run_until([&] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::seconds(1));
}

}  // namespace testing_support
