// Preloaded into a suite (LD_PRELOAD): the process then meets a file system as some
// network and FUSE mounts are, and another process racing it for names. The suite sets
// both through ovk_fs_faults_set, found with dlsym:
// - `lacks`, what the file system does not have: kLacksExclusiveRename (renameat2 with
//   RENAME_NOREPLACE answers EINVAL), kLacksHardLinks (link and linkat answer EPERM, or
//   EIO with kLinksFailWithEio), kLacksUnnamedFiles (an open with O_TMPFILE answers
//   EOPNOTSUPP), and with kLooksLikeFuse every file system reports itself as FUSE;
// - `taken_at_claim`, a name another process takes at the moment this one first claims it:
//   a status read of it (lstat, fstatat) that finds nothing, or a hard link made onto it.
//   The file "theirs" is then there, and the status read still answers that nothing was;
// - `taken_at_mkdir`, a folder name another process makes, with a file "a.txt" holding
//   "theirs" inside, just before this one's mkdir of it.
// - and through ovk_fs_faults_take_at_rename, a name another process takes just before
//   this one's exclusive rename or hard link onto it, after every status read of it.
// Each name is taken once; an empty or null name takes nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr unsigned kLacksExclusiveRename = 1;
constexpr unsigned kLacksHardLinks = 2;
constexpr unsigned kLacksUnnamedFiles = 4;
constexpr unsigned kLinksFailWithEio = 8;
constexpr unsigned kLooksLikeFuse = 16;
constexpr unsigned long kFuseMagic = 0x65735546;

std::mutex guard;
unsigned lacks_now = 0;
std::string claim_name;
std::string mkdir_name;
std::string rename_name;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool lacks(unsigned what) {
  const std::lock_guard lock(guard);
  return (lacks_now & what) != 0;
}

bool last_component_is(const char* path, const std::string& name) {
  if (path == nullptr || name.empty()) return false;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return (slash == std::string::npos ? p : p.substr(slash + 1)) == name;
}

// Takes `wanted` once when `path` ends in it.
bool take(std::string& wanted, const char* path) {
  const std::lock_guard lock(guard);
  if (!last_component_is(path, wanted)) return false;
  wanted.clear();
  return true;
}

using OpenatFn = int (*)(int, const char*, int, ...);

void write_theirs(int dir, const std::string& path) {
  static const auto openat_real = real<OpenatFn>("openat");
  const int fd = openat_real(dir, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, "theirs", 6);
  ::close(fd);
}

void taken_at_claim(int dir, const char* path) {
  if (take(claim_name, path)) write_theirs(dir, path);
}

void taken_at_mkdir(int dir, const char* path) {
  static const auto mkdirat_real = real<int (*)(int, const char*, mode_t)>("mkdirat");
  if (!take(mkdir_name, path)) return;
  if (mkdirat_real(dir, path, 0755) == 0) write_theirs(dir, std::string(path) + "/a.txt");
}

bool opens_unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE && lacks(kLacksUnnamedFiles); }

mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int refuse(int err) {
  errno = err;
  return -1;
}

template <class Fs>
int file_system(int rc, Fs* fs) {
  if (rc == 0 && lacks(kLooksLikeFuse)) fs->f_type = static_cast<decltype(fs->f_type)>(kFuseMagic);
  return rc;
}

int status_read(int rc, int dir, const char* path) {
  if (rc != 0 && errno == ENOENT) {
    taken_at_claim(dir, path);
    errno = ENOENT;
  }
  return rc;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void ovk_fs_faults_set(unsigned lacks_what, const char* claim,
                                                              const char* folder) {
  const std::lock_guard lock(guard);
  lacks_now = lacks_what;
  claim_name = claim != nullptr ? claim : "";
  mkdir_name = folder != nullptr ? folder : "";
}

__attribute__((visibility("default"))) void ovk_fs_faults_take_at_rename(const char* name) {
  const std::lock_guard lock(guard);
  rename_name = name != nullptr ? name : "";
}

int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned flags) {
  static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if ((flags & RENAME_NOREPLACE) != 0 && take(rename_name, newpath)) write_theirs(newdir, newpath);
  if ((flags & RENAME_NOREPLACE) != 0 && lacks(kLacksExclusiveRename)) return refuse(EINVAL);
  return next(olddir, oldpath, newdir, newpath, flags);
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (take(rename_name, newpath)) write_theirs(newdir, newpath);
  taken_at_claim(newdir, newpath);
  if (lacks(kLacksHardLinks)) return refuse(lacks(kLinksFailWithEio) ? EIO : EPERM);
  return next(olddir, oldpath, newdir, newpath, flags);
}

int link(const char* oldpath, const char* newpath) { return linkat(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0); }

int open(const char* path, int flags, ...) {
  static const auto next = real<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (opens_unnamed(flags)) return refuse(EOPNOTSUPP);
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto next = real<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (opens_unnamed(flags)) return refuse(EOPNOTSUPP);
  return next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static const auto next = real<OpenatFn>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (opens_unnamed(flags)) return refuse(EOPNOTSUPP);
  return next(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  static const auto next = real<OpenatFn>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (opens_unnamed(flags)) return refuse(EOPNOTSUPP);
  return next(dir, path, flags, mode);
}

int mkdir(const char* path, mode_t mode) {
  static const auto next = real<int (*)(const char*, mode_t)>("mkdir");
  taken_at_mkdir(AT_FDCWD, path);
  return next(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  static const auto next = real<int (*)(int, const char*, mode_t)>("mkdirat");
  taken_at_mkdir(dir, path);
  return next(dir, path, mode);
}

int lstat(const char* path, struct stat* st) {
  static const auto next = real<int (*)(const char*, struct stat*)>("lstat");
  return status_read(next(path, st), AT_FDCWD, path);
}

int lstat64(const char* path, struct stat64* st) {
  static const auto next = real<int (*)(const char*, struct stat64*)>("lstat64");
  return status_read(next(path, st), AT_FDCWD, path);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  static const auto next = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return status_read(next(dir, path, st, flags), dir, path);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  static const auto next = real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return status_read(next(dir, path, st, flags), dir, path);
}

int statfs(const char* path, struct statfs* fs) {
  static const auto next = real<int (*)(const char*, struct statfs*)>("statfs");
  return file_system(next(path, fs), fs);
}

int statfs64(const char* path, struct statfs64* fs) {
  static const auto next = real<int (*)(const char*, struct statfs64*)>("statfs64");
  return file_system(next(path, fs), fs);
}

int fstatfs(int fd, struct statfs* fs) {
  static const auto next = real<int (*)(int, struct statfs*)>("fstatfs");
  return file_system(next(fd, fs), fs);
}

int fstatfs64(int fd, struct statfs64* fs) {
  static const auto next = real<int (*)(int, struct statfs64*)>("fstatfs64");
  return file_system(next(fd, fs), fs);
}

}  // extern "C"
