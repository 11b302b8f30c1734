/*
 * Lists a folder by reading kernel directory records with getdents64 into one reused buffer and
 * stepping through their variable lengths in place. next() refills the buffer when it runs out and
 * skips the dot entries, and reset() clears the state for a new descriptor.
 */
#include "fs/dir_reader.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fs {
namespace {

// The kernel's record layout for getdents64.
struct Record {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Only the first bytes are checked, so ".hidden" or "..x" is kept.
bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

}  // namespace

DirReader::DirReader(std::size_t buffer_size)
    : buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)), capacity_(buffer_size) {}

void DirReader::reset(int dir_fd) {
  fd_ = dir_fd;
  filled_ = pos_ = 0;
  asked_ = 0;
  // A negative descriptor makes next() answer nullopt at once, without any read.
  ended_ = dir_fd < 0;
}

bool DirReader::refill() {
  for (;;) {
    // With the default 256 KiB buffer, the reads ask for 32, 64 and 128 KiB, then 256 KiB each
    // time.
    const std::size_t ask = std::min(capacity_, asked_ == 0 ? kFirstRead : asked_ * 2);
    asked_ = ask;
    const ssize_t got = ::getdents64(fd_, buffer_.get(), ask);
    if (got < 0 && errno == EINTR) continue;
    // A return of zero, meaning the end, and an error both end the listing.
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    filled_ = static_cast<std::size_t>(got);
    pos_ = 0;
    return true;
  }
}

std::optional<std::string_view> DirReader::next() {
  while (!ended_) {
    if (pos_ >= filled_ && !refill()) break;
    const char* at = buffer_.get() + pos_;
    unsigned short reclen = 0;
    std::memcpy(&reclen, at + offsetof(Record, reclen), sizeof reclen);
    pos_ += reclen;
    const char* name = at + offsetof(Record, name);
    if (is_dot_or_dotdot(name)) continue;
    type_ = static_cast<unsigned char>(at[offsetof(Record, type)]);
    return std::string_view(name, std::strlen(name));
  }
  return std::nullopt;
}

}  // namespace fs
