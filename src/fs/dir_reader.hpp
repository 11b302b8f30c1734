#pragma once
// Enumeration of one open folder straight from the kernel's directory records, with a
// large buffer so that a folder of many thousands of entries takes few system calls.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace fs {

class DirReader {
 public:
  static constexpr std::size_t kDefaultBuffer = 256 * 1024;

  explicit DirReader(std::size_t buffer_size = kDefaultBuffer);

  // Starts on another open folder; the reader does not own the descriptor.
  void reset(int dir_fd);

  // The next entry's name, "." and ".." left out; nullopt at the end, and also when the
  // enumeration fails (what was read before stands). The name stays valid, and
  // NUL-terminated, until the next call.
  [[nodiscard]] std::optional<std::string_view> next();

  // The kind the kernel recorded for the entry next() gave last (DT_DIR, DT_REG, ...,
  // DT_UNKNOWN where the file system does not record it). A link's kind is DT_LNK: its
  // target is never looked at.
  [[nodiscard]] unsigned char type() const { return type_; }

 private:
  [[nodiscard]] bool refill();

  // The first read of a folder asks for this much, each next one for twice the last, up
  // to the buffer's size: a large folder's first names come before the kernel has
  // gathered a whole buffer's worth, so the work on them starts sooner.
  static constexpr std::size_t kFirstRead = 32 * 1024;

  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t asked_ = 0;  // what the last read asked for; 0 before a folder's first
  std::size_t filled_ = 0;
  std::size_t pos_ = 0;
  int fd_ = -1;
  unsigned char type_ = 0;
  bool ended_ = true;
};

}  // namespace fs
