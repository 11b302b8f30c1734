/*
 * Serves an entry's compressed bytes by reading chunks at a file offset it advances itself, into
 * one buffer. The buffer holds at most the entry's length but never less than one byte, so small
 * entries get small buffers. Callers peek, then consume no more than peek returned.
 */
#include "archive/compressed_source.hpp"

#include <algorithm>

#include "archive/file_io.hpp"
#include "archive/zip_errors.hpp"

namespace archive {

CompressedSource::CompressedSource(int fd, std::uint64_t offset, std::uint64_t length, std::size_t buffer)
    : fd_(fd),
      offset_(offset),
      remaining_(length),
      buf_(static_cast<std::size_t>(std::min<std::uint64_t>(buffer, std::max<std::uint64_t>(length, 1)))) {}

Result<std::span<const std::uint8_t>> CompressedSource::peek() {
  // A refill happens only once every buffered byte has been consumed.
  if (pos_ == filled_ && remaining_ > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), remaining_));
    const auto got = pread_full(fd_, buf_.data(), want, offset_);
    if (!got) return base::fail(got.error());
    if (*got != want) return base::fail(invalid_zip("entry data ends before its declared size"));
    offset_ += want;
    remaining_ -= want;
    pos_ = 0;
    filled_ = want;
  }
  return std::span<const std::uint8_t>(buf_.data() + pos_, filled_ - pos_);
}

}  // namespace archive
