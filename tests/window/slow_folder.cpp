// Loaded into the program by the window tests: opening the folder named by
// OVK_TEST_SLOW_FOLDER (its last path component) as a directory takes
// OVK_TEST_SLOW_MS milliseconds, as on a slow disk or a sleeping network volume;
// opening the one named by OVK_TEST_DENIED_FOLDER is refused (EACCES), whoever runs;
// every write or copy_file_range into a file of the folder named by OVK_TEST_SLOW_WRITES
// (named or unnamed) first waits OVK_TEST_SLOW_WRITE_MS milliseconds, as on a slow disk,
// so that a copy into it is sure to be under way for a while. With OVK_TEST_SLOW_COPY_MS
// set, each in-kernel copy step (copy_file_range) waits that many milliseconds first, so a
// copy of a few hundred small files keeps running while a test looks at the page around it.
// Each status read of an entry of the folder named by OVK_TEST_SLOW_STATS (fstatat or statx
// through a descriptor of that folder) first waits OVK_TEST_SLOW_STAT_MS milliseconds, as on
// a slow network volume, so that reading a large folder's statuses takes long while its
// names come at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

bool names_folder(const char* variable, const char* path, int flags) {
  const char* name = std::getenv(variable);
  if (name == nullptr || *name == '\0' || path == nullptr || (flags & O_DIRECTORY) == 0) return false;
  const std::size_t n = std::strlen(name);
  std::size_t p = std::strlen(path);
  while (p > 1 && path[p - 1] == '/') p--;
  return p >= n && std::strncmp(path + p - n, name, n) == 0 && (p == n || path[p - n - 1] == '/');
}

bool denied(const char* path, int flags) { return names_folder("OVK_TEST_DENIED_FOLDER", path, flags); }

void wait_ms(long wait) {
  timespec t{wait / 1000, (wait % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

void wait_ms(const char* variable) {
  const char* ms = std::getenv(variable);
  const long wait = ms != nullptr ? std::atol(ms) : 0;
  if (wait > 0) wait_ms(wait);
}

void wait_if_slow(const char* path, int flags) {
  if (!names_folder("OVK_TEST_SLOW_FOLDER", path, flags)) return;
  const char* ms = std::getenv("OVK_TEST_SLOW_MS");
  wait_ms(ms != nullptr ? std::atol(ms) : 3000);
}

// The file behind `fd` lies directly in the folder OVK_TEST_SLOW_WRITES names.
bool writes_slowly(int fd) {
  const char* name = std::getenv("OVK_TEST_SLOW_WRITES");
  if (name == nullptr || *name == '\0') return false;
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string path(target, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  path.resize(slash);
  const std::string folder = path.substr(path.rfind('/') + 1);
  return folder == name;
}

// The descriptor is that of the folder OVK_TEST_SLOW_STATS names.
bool stats_slowly(int dir_fd) {
  const char* name = std::getenv("OVK_TEST_SLOW_STATS");
  if (name == nullptr || *name == '\0' || dir_fd < 0) return false;
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string path(target, static_cast<std::size_t>(n));
  return path.substr(path.rfind('/') + 1) == name;
}

void wait_if_slow_stats(int dir_fd) {
  if (!stats_slowly(dir_fd)) return;
  const char* ms = std::getenv("OVK_TEST_SLOW_STAT_MS");
  wait_ms(ms != nullptr ? std::atol(ms) : 2);
}

void wait_if_slow_writes(int fd) {
  if (!writes_slowly(fd)) return;
  const char* ms = std::getenv("OVK_TEST_SLOW_WRITE_MS");
  wait_ms(ms != nullptr ? std::atol(ms) : 20);
}

using OpenFn = int (*)(const char*, int, ...);
using CopyRangeFn = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);

OpenFn next_open(const char* symbol) { return reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, symbol)); }

mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const OpenFn real = next_open("open");
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  wait_if_slow(path, flags);
  if (denied(path, flags)) {
    errno = EACCES;
    return -1;
  }
  return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  static const OpenFn real = next_open("open64");
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  wait_if_slow(path, flags);
  if (denied(path, flags)) {
    errno = EACCES;
    return -1;
  }
  return real(path, flags, mode);
}

extern "C" ssize_t write(int fd, const void* data, size_t n) {
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static const auto real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  wait_if_slow_writes(fd);
  return real(fd, data, n);
}

extern "C" ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t n, unsigned flags) {
  static const auto real = reinterpret_cast<CopyRangeFn>(dlsym(RTLD_NEXT, "copy_file_range"));
  wait_ms("OVK_TEST_SLOW_COPY_MS");
  wait_if_slow_writes(out);
  return real(in, in_off, out, out_off, n, flags);
}

extern "C" int fstatat(int dir_fd, const char* path, struct stat* st, int flags) {
  using StatFn = int (*)(int, const char*, struct stat*, int);
  static const auto real = reinterpret_cast<StatFn>(dlsym(RTLD_NEXT, "fstatat"));
  wait_if_slow_stats(dir_fd);
  return real(dir_fd, path, st, flags);
}

extern "C" int fstatat64(int dir_fd, const char* path, struct stat64* st, int flags) {
  using StatFn = int (*)(int, const char*, struct stat64*, int);
  static const auto real = reinterpret_cast<StatFn>(dlsym(RTLD_NEXT, "fstatat64"));
  wait_if_slow_stats(dir_fd);
  return real(dir_fd, path, st, flags);
}

extern "C" int statx(int dir_fd, const char* path, int flags, unsigned int mask, struct statx* st) {
  using StatxFn = int (*)(int, const char*, int, unsigned int, struct statx*);
  static const auto real = reinterpret_cast<StatxFn>(dlsym(RTLD_NEXT, "statx"));
  wait_if_slow_stats(dir_fd);
  return real(dir_fd, path, flags, mask, st);
}
