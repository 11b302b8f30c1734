/*
 * Makes the job's streaming buffer on first call, then lends it.
 */
#include "fs/job.hpp"

namespace fs {

std::span<std::uint8_t> Job::buffer() {
  if (buffer_.empty()) buffer_.resize(kBufferBytes);
  return buffer_;
}

}  // namespace fs
