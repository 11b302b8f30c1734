#pragma once
// What the media checks read: a random-access source of bytes. Files are read through
// an open descriptor; the fuzz target and the tests hand the checks memory.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace media {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `into.size()` bytes at `offset` and answers how many were read; fewer
  // only at the end of the source. Failure: the system's description of the error.
  [[nodiscard]] virtual Result<std::size_t> read_some(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  [[nodiscard]] Result<std::size_t> read_some(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  int fd_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] Result<std::size_t> read_some(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Up to `length` bytes from `offset` (fewer at the end of the source).
[[nodiscard]] Result<std::vector<std::uint8_t>> read_at(ByteSource& src, std::uint64_t offset, std::size_t length);

// The source of `size` bytes ends with exactly `suffix`.
[[nodiscard]] Result<bool> ends_with(ByteSource& src, std::uint64_t size, std::span<const std::uint8_t> suffix);

}  // namespace media
