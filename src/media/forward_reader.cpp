/*
 * Keeps a window of the source in `buf_`, starting at `buf_start_`. next and seek_byte refill it
 * when it runs out. skip jumps by moving `buf_start_` without reading. `size_` shrinks when the
 * source ends early, so later calls see the end.
 */
#include "media/forward_reader.hpp"

#include <algorithm>
#include <cstring>

namespace media {

ForwardReader::ForwardReader(ByteSource& src, std::uint64_t size, std::size_t chunk)
    : src_(src),
      size_(size),
      buf_(static_cast<std::size_t>(std::max<std::uint64_t>(std::min<std::uint64_t>(chunk, size), 1))) {}

Result<bool> ForwardReader::fill() {
  // Moves past the bytes consumed. After a jump by skip `len_` is 0, so the window starts at the
  // jump's target.
  buf_start_ += len_;
  at_ = 0;
  len_ = 0;
  if (buf_start_ >= size_) return false;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), size_ - buf_start_));
  auto n = src_.read_some(buf_start_, std::span(buf_.data(), want));
  if (!n) return base::fail(n.error());
  len_ = *n;
  // A source shorter than its stated size ends here.
  if (len_ == 0) size_ = buf_start_;
  return len_ > 0;
}

Result<int> ForwardReader::next() {
  if (at_ == len_) {
    auto more = fill();
    if (!more) return base::fail(more.error());
    if (!*more) return -1;
  }
  return buf_[at_++];
}

Result<bool> ForwardReader::skip(std::uint64_t n) {
  // `len_ - at_` bytes are still unread in the buffer.
  if (n <= len_ - at_) {
    at_ += static_cast<std::size_t>(n);
    return true;
  }
  // Beyond the buffer: jump without reading what lies between.
  const std::uint64_t here = pos();
  // Landing exactly on the end is allowed, and next then answers -1. A false answer leaves the
  // position unchanged.
  if (here > size_ || n > size_ - here) return false;
  buf_start_ = here + n;
  // An empty buffer makes the next fill read from the new `buf_start_`.
  len_ = at_ = 0;
  return true;
}

Result<bool> ForwardReader::seek_byte(std::uint8_t byte) {
  for (;;) {
    if (at_ < len_) {
      // `at_` stays on the match, so next() returns that byte.
      const void* hit = std::memchr(buf_.data() + at_, byte, len_ - at_);
      if (hit != nullptr) {
        at_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buf_.data());
        return true;
      }
      at_ = len_;
    }
    auto more = fill();
    if (!more) return base::fail(more.error());
    if (!*more) return false;
  }
}

}  // namespace media
