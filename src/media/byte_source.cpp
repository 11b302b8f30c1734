/*
 * Implements the two byte sources and the helpers that read through them. FileSource calls pread
 * until the span is full, the file ends or an error occurs, while MemorySource copies from the
 * span it was given. read_at sizes a buffer to the request and shrinks it to what came back.
 * ends_with reads the last bytes of a stated size and compares them.
 */
#include "media/byte_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/os_error.hpp"

namespace media {

Result<std::size_t> FileSource::read_some(std::uint64_t offset, std::span<std::uint8_t> into) {
  // An offset that off_t cannot hold reads nothing, the same answer as a read past the end.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      // A read interrupted by a signal is retried at the same position.
      if (errno == EINTR) continue;
      return base::fail(base::os_error_text(errno));
    }
    // End of file: `got` then holds fewer bytes than asked.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<std::size_t> MemorySource::read_some(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (offset >= bytes_.size()) return std::size_t{0};
  // A 10-byte source read at offset 8 for 5 bytes copies 2.
  const auto n = std::min<std::uint64_t>(into.size(), bytes_.size() - offset);
  // An empty span may have no buffer at all: memcpy must not see its null pointer.
  if (n != 0) std::memcpy(into.data(), bytes_.data() + offset, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

Result<std::vector<std::uint8_t>> read_at(ByteSource& src, std::uint64_t offset, std::size_t length) {
  std::vector<std::uint8_t> buf(length);
  auto n = src.read_some(offset, buf);
  if (!n) return base::fail(n.error());
  buf.resize(*n);
  return buf;
}

Result<bool> ends_with(ByteSource& src, std::uint64_t size, std::span<const std::uint8_t> suffix) {
  // A source shorter than the suffix cannot end with it.
  if (size < suffix.size()) return false;
  auto tail = read_at(src, size - suffix.size(), suffix.size());
  if (!tail) return base::fail(tail.error());
  // A short tail, from a source holding fewer than `size` bytes, answers false rather than an
  // error.
  return tail->size() == suffix.size() && std::equal(tail->begin(), tail->end(), suffix.begin());
}

}  // namespace media
