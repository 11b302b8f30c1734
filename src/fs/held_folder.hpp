#pragma once
// An open folder that a walk lets go of while it works below it, and takes back through
// the child's ".." when it returns, checked to be the same folder (device and inode).
// A walk of any depth then holds a few descriptors instead of one per level, so a deep
// tree meets no limit on open files. Taking back through ".." reaches the folder itself
// wherever it now is, exactly as a descriptor held all along would.
#include <sys/types.h>

#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace fs {

class HeldFolder {
 public:
  // A descriptor that is never let go of (the working folder, AT_FDCWD, or one its
  // owner keeps open).
  [[nodiscard]] static HeldFolder borrowed(int fd) { return HeldFolder(fd); }
  // An open folder this walk owns and may let go of; `path` names it in messages.
  [[nodiscard]] static Result<HeldFolder> own(base::UniqueFd fd, std::string path);

  HeldFolder(HeldFolder&&) noexcept = default;
  HeldFolder& operator=(HeldFolder&&) noexcept = default;

  // The descriptor; valid unless let go of and not taken back.
  [[nodiscard]] int get() const { return owned_ ? fd_.get() : borrowed_; }

  // Closes an owned descriptor; `child`, an open folder inside this one, is then the
  // way back. A borrowed one stays open.
  void let_go();
  // Reopens a folder that was let go of through `child`'s "..". Fails with
  // "<path>: moved while it was worked on" when ".." is another folder by then.
  [[nodiscard]] base::Status take_back(int child);

 private:
  explicit HeldFolder(int borrowed) : borrowed_(borrowed) {}
  HeldFolder() = default;

  bool owned_ = false;
  int borrowed_ = -1;
  base::UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string path_;
};

}  // namespace fs
