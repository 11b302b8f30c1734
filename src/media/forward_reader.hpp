#pragma once
// Reads a byte source front to back through one reused buffer, for the walks that have
// to look at every byte (JPEG entropy-coded data) or at every block (GIF).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/byte_source.hpp"

namespace media {

inline constexpr std::size_t kWalkChunk = 262144;

class ForwardReader {
 public:
  ForwardReader(ByteSource& src, std::uint64_t size, std::size_t chunk = kWalkChunk);

  // The next byte, or -1 at the end.
  [[nodiscard]] Result<int> next();
  // Passes over `n` bytes; false when fewer remain.
  [[nodiscard]] Result<bool> skip(std::uint64_t n);
  // Moves up to the next `byte` without taking it; false when none is left.
  [[nodiscard]] Result<bool> seek_byte(std::uint8_t byte);
  // Offset of the next byte.
  [[nodiscard]] std::uint64_t pos() const { return buf_start_ + at_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }

 private:
  [[nodiscard]] Result<bool> fill();  // false at the end

  ByteSource& src_;
  std::uint64_t size_;
  std::vector<std::uint8_t> buf_;
  std::size_t len_ = 0;          // valid bytes in buf_
  std::size_t at_ = 0;           // next byte within buf_
  std::uint64_t buf_start_ = 0;  // offset of buf_[0]
};

}  // namespace media
