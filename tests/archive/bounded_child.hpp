#pragma once
// Runs a program as a child under a time bound, collecting its output, how it ended and
// its peak resident memory, so a test can tell a hang or a memory blow-up from an error.
#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

struct ChildOutcome {
  bool finished = false;  // false: still running at the bound, and killed
  int exit_code = -1;     // when it exited
  int signal = 0;         // when a signal ended it
  std::string out, err;
  long peak_rss_kib = 0;  // ru_maxrss of the child
};

[[nodiscard]] ChildOutcome run_bounded(const std::vector<std::string>& argv, std::chrono::seconds bound);

}  // namespace testing_support
