// Copying files and folder trees for one job. Data moves through the kernel
// (copy_file_range) where the file systems allow it, in steps from 1 MiB up to 16 MiB,
// else in 1 MiB steps through the job's buffer; the cancel flag is read and progress
// reported at every step.
#include "fs/copy_engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "fs/fs_ops.hpp"

namespace fs {
namespace {

base::Status fail_at(const std::string& path, int err) { return base::fail(error_at(path, err)); }

base::Status not_regular(const std::string& path) {
  return base::fail(base::lossy_utf8(path) + ": not a regular file");
}

base::Status folder_refusal(const std::string& path) {
  return base::fail(base::lossy_utf8(path) + ": refusing to replace a folder with a file");
}

base::Status cancelled() { return base::fail("cancelled"); }

std::uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void count_skip(Job& job, const std::string& src) {
  job.skipped += 1;
  job.done_files += 1;
  job.done_bytes += size_of(src);
}

int create_exclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Writes all of `data`; answers 0 or the errno.
int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return 0;
}

// The in-kernel step grows while steps stay quick, so a large file costs few calls, and
// shrinks again when one is slow, so progress and cancellation keep their pace.
constexpr std::size_t kLargestKernelStep = 16 * 1024 * 1024;
constexpr auto kQuickStep = std::chrono::milliseconds(4);
constexpr auto kSlowStep = std::chrono::milliseconds(40);

std::size_t next_kernel_step(std::size_t step, std::chrono::steady_clock::duration took) {
  if (took < kQuickStep && step < kLargestKernelStep) return step * 2;
  if (took > kSlowStep && step > kChunkBytes) return step / 2;
  return step;
}

// Moves the rest of `in` to `out` step by step. The kernel path is left for the buffered
// one when it is unsupported between these files or reports an error: the buffered path
// then repeats the step and names the side that failed.
base::Status pump(int in, int out, const std::string& src, const std::string& target, Job& job,
                  const ProgressFn& progress) {
  const std::string current = base::lossy_utf8(target);
  bool kernel = true;
  std::size_t kernel_step = kChunkBytes;
  std::uint64_t moved = 0;
  for (;;) {
    if (job.cancelled()) return cancelled();
    std::size_t n = 0;
    if (kernel) {
      const auto started = std::chrono::steady_clock::now();
      const ssize_t got = ::copy_file_range(in, nullptr, out, nullptr, kernel_step, 0);
      if (got < 0 && errno == EINTR) continue;
      // Some file systems answer 0 for files whose contents they generate; let read decide.
      if (got < 0 || (got == 0 && moved == 0)) {
        kernel = false;
      } else {
        n = static_cast<std::size_t>(got);
        kernel_step = next_kernel_step(kernel_step, std::chrono::steady_clock::now() - started);
      }
    }
    if (!kernel) {
      const std::span<std::uint8_t> buffer = job.buffer().first(kChunkBytes);
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail_at(src, errno);
      }
      n = static_cast<std::size_t>(got);
      if (const int err = write_all(out, reinterpret_cast<const char*>(buffer.data()), n); err != 0) {
        return fail_at(target, err);
      }
    }
    if (n == 0) return {};
    moved += n;
    job.done_bytes += n;
    progress(job, current);
  }
}

// Where a file's contents go: a new file that this copy created, or a temporary sibling
// that replaces an existing destination once complete.
struct FreshFile {
  std::string path;
  base::UniqueFd fd;
};
struct Skip {};
struct Replace {
  std::string path;
};
using Target = std::variant<FreshFile, Replace, Skip>;

// Claims the destination. A free name is taken exclusively, so the decision only matters
// for a destination that is really there (a dangling link included).
Result<Target> claim_target(const std::string& dest, Job& job) {
  int fd = create_exclusive(dest);
  if (fd < 0 && errno == ENOENT) {
    const std::string parent = base::parent_of(dest).value_or("");
    if (!parent.empty()) {
      if (const int err = make_folders(parent); err != 0) return base::fail(error_at(parent, err));
    }
    fd = create_exclusive(dest);
  }
  if (fd >= 0) return FreshFile{dest, base::UniqueFd(fd)};
  if (errno != EEXIST) return base::fail(error_at(dest, errno));

  const std::string decision = job.decision_for(dest);
  if (decision == "skip") return Skip{};
  if (decision == "keep_both") {
    std::string other = unique_name(dest);
    const int other_fd = create_exclusive(other);
    if (other_fd < 0) return base::fail(error_at(other, errno));
    return FreshFile{std::move(other), base::UniqueFd(other_fd)};
  }
  struct stat st {};
  if (::lstat(dest.c_str(), &st) != 0) return base::fail(error_at(dest, errno));
  if (S_ISDIR(st.st_mode)) return base::fail(folder_refusal(dest).error());
  return Replace{dest};
}

bool same_file(const struct stat& a, const std::string& path) {
  struct stat b {};
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

base::Status finish_fresh(FreshFile& f) {
  if (::close(f.fd.release()) != 0 && errno != EINTR) return fail_at(f.path, errno);
  return {};
}

base::Status copy_regular(const std::string& src, const std::string& dest, Job& job,
                          const ProgressFn& progress) {
  auto target = claim_target(dest, job);
  if (!target) return base::fail(std::move(target).error());
  if (std::holds_alternative<Skip>(*target)) {
    count_skip(job, src);
    return {};
  }
  auto* fresh = std::get_if<FreshFile>(&*target);
  // A file this copy created and could not fill (source unreadable) is removed again.
  const auto drop_fresh = [&] {
    if (fresh != nullptr) {
      fresh->fd.reset();
      ::unlink(fresh->path.c_str());
    }
  };

  // Non-blocking, so a FIFO swapped in after the type check cannot hold the copy.
  const base::UniqueFd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) {
    const int err = errno;
    drop_fresh();
    return fail_at(src, err);
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    drop_fresh();
    return not_regular(src);
  }
  if (const int flags = ::fcntl(in.get(), F_GETFL); flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  if (fresh != nullptr) {
    auto pumped = pump(in.get(), fresh->fd.get(), src, fresh->path, job, progress);
    if (!pumped) {
      // Cancelling removes the partial file; after a failure it stays for inspection.
      if (pumped.error() == "cancelled") drop_fresh();
      return pumped;
    }
    if (auto closed = finish_fresh(*fresh); !closed) return closed;
    job.done_files += 1;
    progress(job, base::lossy_utf8(fresh->path));
    return {};
  }

  const std::string& path = std::get<Replace>(*target).path;
  if (same_file(st, path)) {
    return base::fail(base::lossy_utf8(path) + ": source and destination are the same file");
  }
  auto replacing = ReplacingFile::create(path);
  if (!replacing) return base::fail(std::move(replacing).error());
  // Until commit the old destination is untouched; an early return discards the new one.
  if (auto pumped = pump(in.get(), replacing->fd(), src, path, job, progress); !pumped) return pumped;
  if (auto committed = replacing->commit(); !committed) return committed;
  job.done_files += 1;
  progress(job, base::lossy_utf8(path));
  return {};
}

Result<std::string> link_text(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return base::fail(error_at(path, errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

base::Status copy_link(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress) {
  auto text = link_text(src);
  if (!text) return base::fail(std::move(text).error());
  std::string made = dest;
  if (::symlink(text->c_str(), dest.c_str()) != 0) {
    int err = errno;
    if (err == ENOENT) {
      const std::string parent = base::parent_of(dest).value_or("");
      if (!parent.empty()) {
        if (const int up = make_folders(parent); up != 0) return fail_at(parent, up);
      }
      err = ::symlink(text->c_str(), dest.c_str()) == 0 ? 0 : errno;
    }
    if (err == EEXIST) {
      const std::string decision = job.decision_for(dest);
      if (decision == "skip") {
        job.skipped += 1;
        job.done_files += 1;
        return {};
      }
      if (decision == "keep_both") {
        made = unique_name(dest);
        err = ::symlink(text->c_str(), made.c_str()) == 0 ? 0 : errno;
      } else {
        struct stat st {};
        if (::lstat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder_refusal(dest);
        const std::string tmp = temp_sibling_name(dest);
        err = ::symlink(text->c_str(), tmp.c_str()) == 0 ? 0 : errno;
        if (err == 0 && ::rename(tmp.c_str(), dest.c_str()) != 0) {
          err = errno;
          ::unlink(tmp.c_str());
        }
      }
    }
    if (err != 0) return fail_at(made, err);
  }
  job.done_files += 1;
  progress(job, base::lossy_utf8(made));
  return {};
}

namespace {

base::Status copy_entry(const std::string& src, const std::string& dest, Job& job,
                        const ProgressFn& progress);

base::Status copy_tree(const std::string& src, const std::string& dest, Job& job,
                       const ProgressFn& progress) {
  if (const int err = make_folders(dest); err != 0) return fail_at(dest, err);
  auto names = folder_names(src);
  if (!names) return base::fail(std::move(names).error());
  for (const std::string& name : *names) {
    if (auto done = copy_entry(base::join_path(src, name), base::join_path(dest, name), job, progress); !done) {
      return done;
    }
  }
  return {};
}

base::Status copy_entry(const std::string& src, const std::string& dest, Job& job,
                        const ProgressFn& progress) {
  if (job.cancelled()) return cancelled();
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return fail_at(src, errno);
  if (S_ISDIR(st.st_mode)) return copy_tree(src, dest, job, progress);
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (::stat(src.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return copy_link(src, dest, job, progress);
    return copy_file(src, dest, job, progress);
  }
  if (!S_ISREG(st.st_mode)) return not_regular(src);
  return copy_regular(src, dest, job, progress);
}

}  // namespace

base::Status remove_existing(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail_at(path, errno);
  if (S_ISDIR(st.st_mode)) return folder_refusal(path);
  if (::unlink(path.c_str()) != 0) return fail_at(path, errno);
  return {};
}

base::Status copy_file(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress) {
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return fail_at(src, errno);
  if (!S_ISREG(st.st_mode)) return not_regular(src);
  return copy_regular(src, dest, job, progress);
}

base::Status copy_node(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress) {
  struct stat st {};
  if (!job.cancelled() && ::lstat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && lands_inside(src, dest)) {
    return base::fail(base::lossy_utf8(dest) + ": cannot copy a folder into itself");
  }
  return copy_entry(src, dest, job, progress);
}

}  // namespace fs
