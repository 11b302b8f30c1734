#include "fs/job.hpp"

#include "base/utf8.hpp"

namespace fs {

std::string Job::decision_for(std::string_view path) const {
  if (decisions.empty()) return "overwrite";  // spares the text conversion per file
  const auto it = decisions.find(base::lossy_utf8(path));
  return it == decisions.end() ? std::string("overwrite") : it->second;
}

std::span<std::uint8_t> Job::buffer() {
  if (buffer_.empty()) buffer_.resize(kBufferBytes);
  return buffer_;
}

}  // namespace fs
