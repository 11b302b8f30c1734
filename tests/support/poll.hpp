#pragma once
// Polling a condition that no event announces, with deadlines fit for a loaded two-core
// machine: kStartLimit for a program or server to come up, kStepLimit for one step.
#include <chrono>
#include <thread>

namespace testing_support {

inline constexpr std::chrono::seconds kStartLimit{60};
inline constexpr std::chrono::seconds kStepLimit{20};

// Calls `done` every `every` until it answers true or `limit` passed; it is asked once
// more at the deadline, so a step that just made it counts. Answers the last `done()`.
template <class Done>
[[nodiscard]] bool poll_until(Done&& done, std::chrono::milliseconds limit = kStepLimit,
                              std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace testing_support
