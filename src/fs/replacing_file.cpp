/*
 * Writes a file under a hidden, randomly named sibling of its destination and moves it into place
 * only on commit, so the destination holds either its old content or the whole new file. create
 * opens the temporary by path, while create_at opens it relative to a duplicated folder
 * descriptor; both try up to 64 names while a name is already taken. The object owns the
 * temporary: discard, the destructor and move assignment remove it unless commit has already
 * renamed it over the destination.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "fs/copy_engine.hpp"
#include "fs/fs_ops.hpp"

namespace fs {
namespace {

constexpr std::size_t kMaxNameBytes = 200;  // leaves room for the affixes within NAME_MAX

// One draw from the system per process, then a mixing step per name: the names stay
// unguessable from outside and distinct inside the process without a system call for
// every file.
std::uint64_t process_seed() {
  std::uint64_t seed = 0;
  // A short read counts as failure too: anything but the full eight bytes takes the fallback.
  if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    // getrandom cannot fail for so few bytes once the pool is up; fall back to the clock.
    seed = static_cast<std::uint64_t>(::clock()) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return seed;
}

std::string random_suffix() {
  static const std::uint64_t seed = process_seed();
  static std::atomic<std::uint64_t> counter{0};
  // splitmix64 of seed + n; the rare name already taken is retried by the caller.
  std::uint64_t z = seed + 0x9e3779b97f4a7c15ULL * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Shifts 44 down to 0 give twelve hex digits, the low 48 bits of z, most significant first.
  for (int shift = 44; shift >= 0; shift -= 4) out += kHex[(z >> shift) & 15];
  return out;
}

}  // namespace

std::string temp_sibling_name(const std::string& dest) {
  // A destination without a folder part passes an empty folder to join_path; one without a file
  // name uses "file".
  const std::string folder = base::parent_of(dest).value_or("");
  std::string name = base::file_name_of(dest).value_or("file");
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  // For /a/report.txt this gives /a/.report.txt.ovk-part- followed by twelve hex digits; the
  // leading dot keeps it hidden.
  return base::join_path(folder, "." + name + ".ovk-part-" + random_suffix());
}

Result<ReplacingFile> ReplacingFile::create(const std::string& dest, unsigned mode) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string tmp = temp_sibling_name(dest);
    // O_EXCL makes the open fail with EEXIST rather than reuse an existing name; only EEXIST leads
    // to another name, any other errno ends the attempt.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd >= 0) return ReplacingFile(dest, std::move(tmp), base::UniqueFd(fd));
    if (errno != EEXIST) return base::fail(error_at(dest, errno));
  }
  return base::fail(error_at(dest, EEXIST));
}

Result<ReplacingFile> ReplacingFile::create_at(int dir, const std::string& name, const std::string& dest,
                                               unsigned mode) {
  // The object keeps its own copy of the folder descriptor in dir_, so the caller may close dir
  // afterwards.
  base::UniqueFd held(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!held) return base::fail(error_at(dest, errno));
  const std::string folder = base::parent_of(dest).value_or("");
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string tmp_path = temp_sibling_name(dest);
    // Only the last component is kept, since openat resolves it relative to the held folder.
    std::string tmp_name = base::file_name_of(tmp_path).value_or("");
    const int fd = ::openat(held.get(), tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode));
    if (fd >= 0) {
      ReplacingFile f(dest, tmp_path, base::UniqueFd(fd));
      f.dir_ = std::move(held);
      // The caller's name within dir replaces the full destination path that the constructor
      // stored.
      f.dest_name_ = name;
      f.tmp_name_ = std::move(tmp_name);
      return f;
    }
    if (errno != EEXIST) return base::fail(error_at(dest, errno));
  }
  return base::fail(error_at(dest, EEXIST));
}

ReplacingFile::ReplacingFile(std::string dest, std::string tmp, base::UniqueFd fd)
    : dest_(std::move(dest)), tmp_(std::move(tmp)), fd_(std::move(fd)), dest_name_(dest_), tmp_name_(tmp_) {}

ReplacingFile::ReplacingFile(ReplacingFile&& o) noexcept
    : dest_(std::move(o.dest_)),
      tmp_(std::exchange(o.tmp_, {})),
      fd_(std::move(o.fd_)),
      dir_(std::move(o.dir_)),
      dest_name_(std::move(o.dest_name_)),
      tmp_name_(std::exchange(o.tmp_name_, {})) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& o) noexcept {
  if (this != &o) {
    // The temporary this object held is removed before it takes over the other one.
    discard();
    dest_ = std::move(o.dest_);
    tmp_ = std::exchange(o.tmp_, {});
    fd_ = std::move(o.fd_);
    dir_ = std::move(o.dir_);
    dest_name_ = std::move(o.dest_name_);
    tmp_name_ = std::exchange(o.tmp_name_, {});
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  fd_.reset();
  // An empty tmp_name_ marks a committed, moved-from or discarded object, so a repeated call only
  // resets state; unlink failures are ignored.
  if (!tmp_name_.empty()) ::unlinkat(at(), tmp_name_.c_str(), 0);
  tmp_.clear();
  tmp_name_.clear();
}

base::Status ReplacingFile::commit() {
  // release hands the descriptor to close, so fd_ no longer owns it; an EINTR from close is taken
  // as closed and the commit goes on.
  if (::close(fd_.release()) != 0 && errno != EINTR) {
    const int err = errno;
    discard();
    return base::fail(error_at(dest_, err));
  }
  // The rename replaces any existing destination in one step; on failure the temporary is removed
  // and the destination is left as it was.
  if (::renameat(at(), tmp_name_.c_str(), at(), dest_name_.c_str()) != 0) {
    const int err = errno;
    discard();
    return base::fail(error_at(dest_, err));
  }
  // Clearing the names keeps the destructor's discard from unlinking the temporary name after it
  // has been moved.
  tmp_.clear();
  tmp_name_.clear();
  return {};
}

}  // namespace fs
