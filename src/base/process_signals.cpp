/*
 * Sets SIGXFSZ to ignored process-wide, so oversized writes fail with EFBIG instead.
 */
#include "base/process_signals.hpp"

#include <csignal>

namespace base {

void ignore_file_size_signal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace base
