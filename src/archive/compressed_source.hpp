#pragma once
// An entry's compressed bytes, read from the archive file through one buffer and never
// beyond the entry's declared compressed size.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace archive {

class CompressedSource {
 public:
  CompressedSource(int fd, std::uint64_t offset, std::uint64_t length, std::size_t buffer = 64 * 1024);

  // The bytes buffered and not yet consumed; refills when none are left. Empty at the end.
  [[nodiscard]] Result<std::span<const std::uint8_t>> peek();
  void consume(std::size_t n) { pos_ += n; }
  [[nodiscard]] bool at_end() const { return pos_ == filled_ && remaining_ == 0; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace archive
