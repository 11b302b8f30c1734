#include "fs/job.hpp"

namespace fs {

std::string Job::decision_for(std::string_view path) const {
  // The keys are destination paths as bytes (decoded from the page's exact forms).
  const auto it = decisions.find(path);
  return it == decisions.end() ? std::string("overwrite") : it->second;
}

std::span<std::uint8_t> Job::buffer() {
  if (buffer_.empty()) buffer_.resize(kBufferBytes);
  return buffer_;
}

}  // namespace fs
