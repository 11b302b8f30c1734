#pragma once
// The program's own files in the configuration folder (connections.json,
// photos-rescue.json, bridge-token.json): read without ever waiting on whatever sits at
// the name, written whole through a link to its target, and changed only while a lock
// file beside them is held, so two processes never undo each other's changes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/file_stamp.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace base {

struct StoredText {
  std::string text;
  FileStamp stamp;
};

// The most a stored file may hold: these files are small, and one that is not is no
// file of ours, whose reading would only cost the memory and the time.
inline constexpr std::uint64_t kStoredFileMaxBytes = 16ull << 20;

// The whole file. No file at the name (or a folder on its way missing) is no value; a
// name that holds anything but a regular file (a FIFO, a device, a folder) is refused
// without being waited on, and one of more than `max_bytes` is refused without being read.
// Failure: "<path>: not a regular file", stored_file_too_large(path), "<path>: <os error>".
[[nodiscard]] Result<std::optional<StoredText>> read_stored_file(const std::string& path,
                                                                 std::uint64_t max_bytes = kStoredFileMaxBytes);
[[nodiscard]] std::string stored_file_too_large(const std::string& path);

// Moves a file that could not be read out of the way of the write that replaces it, to
// "<path>.unreadable-<ms since 1970>" (numbered "-2", "-3"... within one millisecond), so
// nothing the user had is lost. No file at the name is no failure.
[[nodiscard]] Status set_stored_file_aside(const std::string& path);

// The stamp of the file the name leads to, links followed; none when it cannot be had.
[[nodiscard]] std::optional<FileStamp> stored_file_stamp(const std::string& path);

// Writes the file atomically (write_file_atomic). A name that is a link is followed, and
// the link's final target is replaced, so the link stays a link. The target is resolved
// once; only a regular file or nothing may be there when the new file is renamed over
// it: a device, a FIFO, a socket or a folder fails "<path>: not a regular file" and
// stays as it was.
[[nodiscard]] Status write_stored_file(const std::string& path, std::string_view bytes, FileMode mode);

// An exclusive flock on "<path>.lock", held while the object lives. Every read-modify-
// write of a stored file takes it and reads the file again under it.
class StoredFileLock {
 public:
  StoredFileLock() = default;
  explicit StoredFileLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

inline constexpr std::chrono::milliseconds kLockPatience{30000};

// Waits for the lock up to `patience`. Failure: "<path>.lock: <os error>",
// "<path>.lock: not a regular file", "<path>.lock: still held by another process".
[[nodiscard]] Result<StoredFileLock> lock_stored_file(const std::string& path,
                                                      std::chrono::milliseconds patience = kLockPatience);

}  // namespace base
