#include "fs/pending_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/rename_no_replace.hpp"
#include "base/temp_sibling.hpp"
#include "fs/fs_ops.hpp"

namespace fs {
namespace {

std::atomic<bool>& named_forced() {
  static std::atomic<bool> forced{[] {
    const char* v = std::getenv("OVK_NAMED_TEMPORARIES");
    return v != nullptr && v[0] == '1';
  }()};
  return forced;
}

}  // namespace

void force_named_temporaries(bool on) { named_forced().store(on); }

unsigned current_umask() {
  // "Umask:" in /proc/self/status (Linux 4.7 and later) reads the mask without the
  // set-and-restore that would race with other threads creating files.
  if (FILE* f = std::fopen("/proc/self/status", "re"); f != nullptr) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return mask & 0777U;
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask & 0777U;
}

Result<PendingFile> PendingFile::create(const std::string& dest, Landing how, unsigned mode) {
  const std::string folder = base::parent_of(dest).value_or("");
  base::UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return base::fail(error_at(dest, errno));
  auto made = create_at(dir.get(), base::file_name_of(dest).value_or(""), dest, how, mode);
  if (made) made->own_dir_ = std::move(dir);
  return made;
}

Result<PendingFile> PendingFile::create_at(int dir, const std::string& name, const std::string& dest, Landing how,
                                           unsigned mode) {
  PendingFile f(dest, name, dir, how);
  const auto perms = static_cast<mode_t>(mode & 0777U);
  if (!named_forced().load()) {
    const int fd = ::openat(f.dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, perms);
    if (fd >= 0) {
      f.fd_.reset(fd);
      return f;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR) return base::fail(error_at(dest, errno));
  }
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string tmp = base::file_name_of(temp_sibling_name(dest)).value_or("");
    const int fd = ::openat(f.dir_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
    if (fd >= 0) {
      f.fd_.reset(fd);
      f.tmp_name_ = std::move(tmp);
      return f;
    }
    if (errno != EEXIST) return base::fail(error_at(dest, errno));
  }
  return base::fail(error_at(dest, EEXIST));
}

PendingFile::PendingFile(std::string dest, std::string name, int dir, Landing how)
    : dest_(std::move(dest)), name_(std::move(name)), dir_(dir), how_(how) {}

PendingFile::PendingFile(PendingFile&& o) noexcept
    : dest_(std::move(o.dest_)),
      name_(std::move(o.name_)),
      tmp_name_(std::exchange(o.tmp_name_, {})),
      own_dir_(std::move(o.own_dir_)),
      dir_(std::exchange(o.dir_, -1)),
      fd_(std::move(o.fd_)),
      how_(o.how_) {}

PendingFile& PendingFile::operator=(PendingFile&& o) noexcept {
  if (this != &o) {
    discard();
    dest_ = std::move(o.dest_);
    name_ = std::move(o.name_);
    tmp_name_ = std::exchange(o.tmp_name_, {});
    own_dir_ = std::move(o.own_dir_);
    dir_ = std::exchange(o.dir_, -1);
    fd_ = std::move(o.fd_);
    how_ = o.how_;
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  // An unnamed file goes with its last descriptor.
  fd_.reset();
  if (!tmp_name_.empty() && dir_ >= 0) ::unlinkat(dir_, tmp_name_.c_str(), 0);
  tmp_name_.clear();
}

namespace {

// Links the unnamed file open at `fd` as `name` inside `dir`; answers 0 or the errno.
// AT_EMPTY_PATH needs no path walk but, before Linux 6.10, a privilege (it fails with
// ENOENT without one); the /proc form works for everyone where /proc is mounted.
int link_unnamed(int fd, int dir, const std::string& name) {
  if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return errno;
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

base::Status PendingFile::commit(Flush flush) {
  const bool durable = flush == Flush::durable;
  // The contents first, so the name never reaches the disk ahead of them.
  if (durable && ::fsync(fd_.get()) != 0) {
    const int err = errno;
    discard();
    return base::fail(error_at(dest_, err));
  }
  int err = 0;
  if (tmp_name_.empty() && how_ == Landing::replace) {
    // An unnamed replacement gets a hidden name only now, then goes over the old file:
    // until this moment a kill leaves nothing behind.
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::string tmp = base::file_name_of(temp_sibling_name(dest_)).value_or("");
      err = link_unnamed(fd_.get(), dir_, tmp);
      if (err == 0) {
        tmp_name_ = std::move(tmp);
        break;
      }
      if (err != EEXIST) break;
    }
    if (err == 0 && ::close(fd_.release()) != 0 && errno != EINTR) err = errno;
    if (err == 0 && ::renameat(dir_, tmp_name_.c_str(), dir_, name_.c_str()) != 0) err = errno;
    if (err == 0) tmp_name_.clear();
  } else if (tmp_name_.empty()) {
    // Named while still open (an unnamed file has no other handle); a failed close then
    // takes the name away again, as the name was this commit's own.
    err = link_unnamed(fd_.get(), dir_, name_);
    if (err == 0 && ::close(fd_.release()) != 0 && errno != EINTR) {
      err = errno;
      ::unlinkat(dir_, name_.c_str(), 0);
    }
  } else {
    if (::close(fd_.release()) != 0 && errno != EINTR) err = errno;
    if (err == 0) {
      // Without the exclusive rename or hard links, the name is checked right here,
      // after the close, and the plain rename follows at once.
      err = how_ == Landing::fresh ? base::rename_no_replace_between(dir_, tmp_name_, dir_, name_)
                                   : (::renameat(dir_, tmp_name_.c_str(), dir_, name_.c_str()) == 0 ? 0 : errno);
    }
    if (err == 0) tmp_name_.clear();
  }
  if (err != 0) {
    discard();
    return base::fail(error_at(dest_, err));
  }
  if (durable) {
    if (const int folder_err = flush_folder(dir_); folder_err != 0) return base::fail(error_at(dest_, folder_err));
  }
  return {};
}

}  // namespace fs
