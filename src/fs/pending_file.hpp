#pragma once
// A file that appears under its final name only when complete. It is written as an
// unnamed file (O_TMPFILE) in the destination's folder: commit() links a fresh target in
// without replacing anything, and gives a replacement a hidden name that is renamed over
// the old file. Where the file system has no unnamed files, a hidden temporary sibling
// is written instead and renamed the same two ways; a fresh one then lands as
// base::rename_no_replace lands it, by a hard link where the exclusive rename is missing,
// and where hard links are missing too by a check of the name just before a plain
// rename. Until commit() the destination is as it was; destruction without commit()
// leaves nothing behind (a kill leaves at most a hidden sibling, never a cut file under
// the final name).
#include <fcntl.h>

#include <string>

#include "base/result.hpp"
#include "base/temp_sibling.hpp"
#include "base/unique_fd.hpp"

namespace fs {

enum class Landing {
  fresh,    // the name must be free at commit; a name that appeared meanwhile is kept
  replace,  // the new file is renamed over whatever holds the name
};

// The permission bits a copy gets from a source with a mode: read, write and execute of
// user, group and other, never setuid, setgid or sticky. The umask applies on creation.
[[nodiscard]] constexpr unsigned copy_mode(unsigned source_mode) { return source_mode & 0777U; }
// What a copy of a source without a mode gets (before the umask).
inline constexpr unsigned kModelessMode = 0666;
// The process's file-mode creation mask, read without changing it.
[[nodiscard]] unsigned current_umask();

class PendingFile {
 public:
  // In the folder `dest` names (its path is resolved once, links there followed).
  [[nodiscard]] static Result<PendingFile> create(const std::string& dest, Landing how, unsigned mode);
  // Inside the open folder `dir`, which must stay open until the file is committed or
  // dropped: `name` is the destination's name there, `dest` its full path for messages.
  // Nothing resolves the folder's path again.
  [[nodiscard]] static Result<PendingFile> create_at(int dir, const std::string& name, const std::string& dest,
                                                     Landing how, unsigned mode);
  PendingFile(PendingFile&&) noexcept;
  PendingFile& operator=(PendingFile&&) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::string& dest() const { return dest_; }
  // The destination's name inside its folder.
  [[nodiscard]] const std::string& name() const { return name_; }
  // The folder the file lands in. borrow_folder() gives it another descriptor of that
  // same folder, which must stay open until the file is committed or dropped.
  [[nodiscard]] int folder() const { return dir_; }
  void borrow_folder(int dir) { dir_ = dir; }
  // The hidden sibling's name, empty for an unnamed file or once committed or discarded.
  [[nodiscard]] const std::string& temp_name() const { return tmp_name_; }
  // Gives the file its name. A fresh target whose name was taken meanwhile fails with
  // "<dest>: File exists (os error 17)" and leaves that item alone. By default nothing is
  // forced to the disk: copies are written at the page cache's pace, as with the standard
  // tools. With Flush::durable the file's contents go to the disk before it is named and
  // its folder after, so once commit() answers the file survives a power cut; a failed
  // folder flush fails the commit with the file already named.
  enum class Flush { lazy, durable };
  [[nodiscard]] base::Status commit(Flush flush = Flush::lazy);

 private:
  PendingFile(std::string dest, std::string name, int dir, Landing how);
  void discard();

  std::string dest_;
  std::string name_;        // the destination's name inside dir_
  std::string tmp_name_;    // the hidden sibling inside dir_, empty for an unnamed file
  base::UniqueFd own_dir_;  // the folder create() opened; create_at() borrows its caller's
  int dir_ = -1;
  base::UniqueFd fd_;
  Landing how_ = Landing::fresh;
};

using base::temp_sibling_name;

// Test seam: while set, fresh targets take the hidden-sibling path as on a file system
// without unnamed files. The environment variable OVK_NAMED_TEMPORARIES=1 sets it for a
// whole process (tests that kill a tool part-way).
void force_named_temporaries(bool on);

}  // namespace fs
