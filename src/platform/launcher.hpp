#pragma once
// Starts outside programs from an argument vector (never a shell) without waiting for
// them; each child is reaped when it exits.
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

class Launcher {
 public:
  enum class Output {
    inherit,  // the child writes to our standard output and error
    discard,  // both go to the null device
  };

  virtual ~Launcher() = default;

  // Any thread. argv[0] is the program's absolute path; the program runs in
  // `working_dir` when one is given, else in ours. Fails with
  // "<description> (os error <number>)" when the program cannot be started, of kind
  // not_found when there is no such program.
  [[nodiscard]] virtual base::Status start(const std::vector<std::string>& argv, Output output,
                                           const std::string& working_dir = {}) = 0;
};

}  // namespace platform
