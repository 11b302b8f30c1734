// Copying files and folder trees for one job. Data moves through the kernel
// (copy_file_range) where the file systems allow it, in steps from 1 MiB up to 16 MiB,
// else in 1 MiB steps through the job's buffer; the cancel flag is read and progress
// reported at every step. A sparse file keeps its holes: only its data is copied.
// Every file lands through a PendingFile in a folder entered without following links.
#include "fs/copy_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "base/make_dirs.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "fs/file_pool.hpp"
#include "fs/file_version.hpp"
#include "fs/folder_walk.hpp"
#include "fs/fs_ops.hpp"
#include "fs/held_folder.hpp"
#include "fs/landing_queue.hpp"

namespace fs {
namespace {

base::Status fail_at(const std::string& path, int err) { return base::fail(error_at(path, err)); }

std::string not_regular_text(const std::string& path) { return base::lossy_utf8(path) + ": not a regular file"; }

base::Status not_regular(const std::string& path) { return base::fail(not_regular_text(path)); }

base::Status folder_refusal(const std::string& path) {
  return base::fail(base::lossy_utf8(path) + ": refusing to replace a folder with a file");
}

std::uint64_t size_of(const EntryAt& src) {
  struct stat st {};
  return ::fstatat(src.dir, src.name.c_str(), &st, 0) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::uint64_t link_size(const EntryAt& src) {
  struct stat st {};
  return ::fstatat(src.dir, src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? static_cast<std::uint64_t>(st.st_size)
                                                                             : 0;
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
// then repeats the step and names the side that failed. A file is copied up to the size
// it had when opened (`size`), as a snapshot; a file that reports no size (contents the
// file system generates) is read to its end.
base::Status pump(int in, int out, std::uint64_t size, const std::string& src, const std::string& target, Job& job,
                  const ProgressFn& progress) {
  const std::string current = base::lossy_utf8(target);
  bool kernel = true;
  std::size_t kernel_step = kChunkBytes;
  std::uint64_t moved = 0;
  for (;;) {
    if (job.cancelled()) return base::cancelled();
    if (size > 0 && moved >= size) return {};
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

// A sparse file's data, segment by segment (SEEK_DATA / SEEK_HOLE), written at the same
// offsets; the holes are left unwritten and the file is given its full length at the
// end. Holes count as done bytes, so progress still reaches the file's size. Answers
// nullopt when the file system cannot tell data from holes: nothing was written then.
std::optional<base::Status> pump_sparse(int in, int out, std::uint64_t size, const std::string& src,
                                        const std::string& target, Job& job, const ProgressFn& progress) {
  const std::string current = base::lossy_utf8(target);
  const auto end = static_cast<off_t>(size);
  off_t pos = 0;
  while (pos < end) {
    if (job.cancelled()) return base::cancelled();
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (pos == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) return std::nullopt;
      return fail_at(src, errno);
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return fail_at(src, errno);
    hole = std::min(hole, end);
    job.done_bytes += static_cast<std::uint64_t>(std::max<off_t>(data - pos, 0));
    for (off_t at = data; at < hole;) {
      if (job.cancelled()) return base::cancelled();
      const std::span<std::uint8_t> buffer =
          job.buffer().first(std::min<std::size_t>(kChunkBytes, static_cast<std::size_t>(hole - at)));
      const ssize_t got = ::pread(in, buffer.data(), buffer.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail_at(src, errno);
      if (got == 0) {
        hole = at;  // the file shrank while it was copied
        break;
      }
      for (ssize_t put_total = 0; put_total < got;) {
        const ssize_t put =
            ::pwrite(out, buffer.data() + put_total, static_cast<std::size_t>(got - put_total), at + put_total);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail_at(target, errno);
        put_total += put;
      }
      at += got;
      job.done_bytes += static_cast<std::uint64_t>(got);
      progress(job, current);
    }
    pos = std::max(pos, hole);
  }
  if (pos < end) job.done_bytes += static_cast<std::uint64_t>(end - pos);
  if (::ftruncate(out, end) != 0) return fail_at(target, errno);
  return base::Status{};
}

// A file whose blocks cover less than its length has holes worth keeping.
bool has_holes(const struct stat& st) {
  return st.st_size > 0 && static_cast<std::uint64_t>(st.st_blocks) * 512U < static_cast<std::uint64_t>(st.st_size);
}

// Where one item goes: its name inside a folder already entered without following links,
// and its full path for messages and decisions.
struct Place {
  int dir = -1;
  std::string name;
  std::string path;
  // The folder was made by this copy: nothing was in it, so every name is free and a
  // name taken at commit appeared meanwhile.
  bool new_folder = false;
  // The item lies inside a folder being copied: what cannot be copied safely (a special
  // file) is left out and named, and the rest of the folder goes on.
  bool in_tree = false;
  // Owns `dir` for a folder copy, which lets go of it while it works below (HeldFolder).
  HeldFolder* holder = nullptr;
};

Place place_in(int dir, const std::string& path) { return Place{dir, base::file_name_of(path).value_or(path), path}; }

// A source named by its path alone.
EntryAt by_path(const std::string& path) { return EntryAt{AT_FDCWD, path, path}; }

struct Skip {};
struct Land {
  Place place;
  Landing how = Landing::fresh;
};
using Target = std::variant<Land, Skip>;

Result<Target> decide_target(const EntryAt& src, const Place& dest, Job& job);

// Decides where the contents of `src` go. A free name is a fresh target: the name is
// taken only when the copy is complete, and if another item took it meanwhile that item
// stays. The decision only matters for a destination that is really there (a dangling
// link included); a skip is counted here, with the size of `src` (links followed).
Result<Target> claim_target(const EntryAt& src, const Place& dest, Job& job) {
  if (dest.new_folder) return Land{dest, Landing::fresh};
  Result<Target> target = decide_target(src, dest, job);
  // Temporaries a killed copy left beside the name this one writes go first.
  if (target && std::holds_alternative<Land>(*target)) {
    const Land& land = std::get<Land>(*target);
    job.stale.sweep(land.place.dir, land.place.name, static_cast<std::int64_t>(std::time(nullptr)));
  }
  return target;
}

Result<Target> decide_target(const EntryAt& src, const Place& dest, Job& job) {
  // A file of this transfer still waiting for this name counts as there.
  if (job.landing) {
    if (auto settled = job.landing->settle_name(dest.dir, dest.name); !settled) return base::fail(settled.error());
  }
  struct stat st {};
  const bool exists = ::fstatat(dest.dir, dest.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return base::fail(error_at(dest.path, errno));
  switch (apply_decision(job.decision_for(dest.path), exists, job, [&] { return size_of(src); })) {
    case Step::write:
      return Land{dest, Landing::fresh};
    case Step::skip:
      return Skip{};
    case Step::keep_both: {
      Place unique = place_in(dest.dir, unique_name(dest.path));
      // A free-looking name a queued file will take is taken: name the queue, then look again.
      if (job.landing) {
        if (auto settled = job.landing->settle_name(unique.dir, unique.name); !settled)
          return base::fail(settled.error());
        unique = place_in(dest.dir, unique_name(dest.path));
      }
      return Land{std::move(unique), Landing::fresh};
    }
    case Step::replace:
      break;
  }
  if (S_ISDIR(st.st_mode)) return base::fail(folder_refusal(dest.path).error());
  return Land{dest, Landing::replace};
}

bool same_file(const struct stat& a, const Place& p) {
  struct stat b {};
  return ::fstatat(p.dir, p.name.c_str(), &b, 0) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What cannot be copied as a regular file: inside a folder it is left out and named, the
// copy goes on; chosen by itself, it fails.
base::Status special(const std::string& src, const Place& dest, Job& job) {
  if (!dest.in_tree) return not_regular(src);
  job.leave_out(not_regular_text(src));
  return {};
}

// The source's path (links followed) still names the version that was opened. The same
// device and inode make it the open file itself, so its size and times are the open
// descriptor's too: one status call answers for both.
bool still_version(const EntryAt& src, const FileVersion& opened) {
  struct stat now {};
  return ::fstatat(src.dir, src.name.c_str(), &now, 0) == 0 && version_of(now) == opened;
}

// `pool`, when given, is the one this copy runs on: a file larger than one step then
// waits for its turn among the workers' large files.
base::Status copy_regular(const EntryAt& src, const Place& dest, Job& job, const ProgressFn& progress,
                          FilePool* pool = nullptr) {
  auto target = claim_target(src, dest, job);
  if (!target) return base::fail(std::move(target).error());
  if (std::holds_alternative<Skip>(*target)) return {};
  const Land& land = std::get<Land>(*target);

  // Non-blocking, so a FIFO swapped in after the type check cannot hold the copy.
  const base::UniqueFd in(::openat(src.dir, src.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return fail_at(src.path, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail_at(src.path, errno);
  if (!S_ISREG(st.st_mode)) return special(src.path, dest, job);
  const FileVersion opened = version_of(st);
  // O_NONBLOCK stays: reads of a regular file ignore it. Read-ahead advice pays only
  // for files larger than one step.
  std::unique_lock<std::mutex> large_turn;
  if (static_cast<std::uint64_t>(st.st_size) > kChunkBytes) {
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (pool != nullptr) large_turn = pool->large_file_turn();
  }

  if (land.how == Landing::replace && same_file(st, land.place)) {
    return base::fail(base::lossy_utf8(land.place.path) + ": source and destination are the same file");
  }
  auto out = PendingFile::create_at(land.place.dir, land.place.name, land.place.path, land.how, copy_mode(st.st_mode));
  if (!out) return base::fail(std::move(out).error());
  // Until commit nothing is under the destination's name; an early return drops the new file.
  std::optional<base::Status> pumped;
  if (has_holes(st)) {
    pumped = pump_sparse(in.get(), out->fd(), static_cast<std::uint64_t>(st.st_size), src.path, land.place.path, job,
                         progress);
  }
  if (!pumped) {
    pumped =
        pump(in.get(), out->fd(), static_cast<std::uint64_t>(st.st_size), src.path, land.place.path, job, progress);
  }
  if (!*pumped) return *pumped;
  // A file that changed while it was read would land as a mix of versions: nothing takes
  // the destination's name. A move fails there (its source must stay); a copy leaves
  // that file out, names it, and goes on with the rest.
  if (!still_version(src, opened)) {
    if (job.durable) return base::fail(changed_while_copied(src.path));
    job.leave_out(changed_while_copied(src.path));
    return {};
  }
  // A move's file is on the disk before its source may go; a copy's waits in the job's
  // queue for its name until its data is on the disk.
  if (job.landing && !job.durable) {
    if (auto queued = job.landing->add(std::move(*out), static_cast<std::uint64_t>(st.st_size)); !queued) return queued;
  } else if (auto committed = out->commit(PendingFile::Flush::durable); !committed) {
    return committed;
  }
  job.done_files += 1;
  progress(job, base::lossy_utf8(land.place.path));
  return {};
}

// The folder receiving `dest`, opened by its path (links there are the user's) and made
// when missing.
Result<base::UniqueFd> open_parent(const std::string& dest) {
  const std::string parent = base::parent_of(dest).value_or("");
  if (!parent.empty()) {
    if (const int err = base::make_dirs(parent); err != 0) return base::fail(error_at(parent, err));
  }
  base::UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return base::fail(error_at(parent, errno));
  return dir;
}

Result<std::string> link_text(const EntryAt& src) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(src.dir, src.name.c_str(), buf.data(), buf.size());
    if (n < 0) return base::fail(error_at(src.path, errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The link `src` recreated at `dest` with the same text.
base::Status link_at(const EntryAt& src, const Place& dest, Job& job, const ProgressFn& progress) {
  auto text = link_text(src);
  if (!text) return base::fail(std::move(text).error());
  std::string made = dest.path;
  int err = ::symlinkat(text->c_str(), dest.dir, dest.name.c_str()) == 0 ? 0 : errno;
  // In a folder this copy made, a name that is taken appeared meanwhile: it stays.
  if (err == EEXIST && !dest.new_folder) {
    // A link counts by its own length, as the plan counts it.
    const Step step = apply_decision(job.decision_for(dest.path), true, job, [&] { return link_size(src); });
    if (step == Step::skip) return {};
    if (step == Step::keep_both) {
      made = unique_name(dest.path);
      const std::string name = base::file_name_of(made).value_or(made);
      err = ::symlinkat(text->c_str(), dest.dir, name.c_str()) == 0 ? 0 : errno;
    } else {
      struct stat st {};
      if (::fstatat(dest.dir, dest.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return folder_refusal(dest.path);
      }
      const std::string tmp = base::file_name_of(temp_sibling_name(dest.path)).value_or("");
      err = ::symlinkat(text->c_str(), dest.dir, tmp.c_str()) == 0 ? 0 : errno;
      if (err == 0 && ::renameat(dest.dir, tmp.c_str(), dest.dir, dest.name.c_str()) != 0) {
        err = errno;
        ::unlinkat(dest.dir, tmp.c_str(), 0);
      }
    }
  }
  if (err != 0) return fail_at(made, err);
  if (job.landing && !job.durable) {
    job.landing->touch(dest.dir);
  } else if (const int flushed = flush_folder(dest.dir); flushed != 0) {
    return fail_at(made, flushed);
  }
  job.done_files += 1;
  progress(job, base::lossy_utf8(made));
  return {};
}

base::Status loop_refusal(const std::string& path) {
  return base::fail(base::ErrorKind::link_loop, base::lossy_utf8(path) + ": too many levels of symbolic links");
}

base::Status copy_entry(const std::string& src, const Place& dest, Job& job, const ProgressFn& progress,
                        FilePool& pool);
base::Status copy_entries(const std::string& src, const Place& dest, HeldFolder& folder, bool made, Job& job,
                          const ProgressFn& progress, FilePool& pool);

struct TypedName {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // as the listing tells it, saving a status call per file
};

Result<std::vector<TypedName>> typed_names(const std::string& path) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, Closer> dir(::opendir(path.c_str()));
  if (!dir) return base::fail(error_at(path, errno));
  std::vector<TypedName> out;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    out.push_back(TypedName{std::string(n), e->d_type});
  }
  return out;
}

// The source folder's permission bits for its copy (never setuid, setgid or sticky).
unsigned folder_mode(const std::string& src) {
  struct stat st {};
  return ::stat(src.c_str(), &st) == 0 ? copy_mode(st.st_mode) : 0777U;
}

// Answers with the pool drained: the folder's descriptor, which queued files land
// through, is closed on return. While it works here the folder holding it is let go of
// and taken back at the end, so a chain of folders holds no descriptor per level.
base::Status copy_tree(const std::string& src, const Place& dest, Job& job, const ProgressFn& progress,
                       FilePool& pool) {
  bool made = false;
  // A folder made here keeps the source's bits less the umask; its owner may write in it
  // until everything is in.
  const unsigned mode = folder_mode(src);
  auto entered = enter_folder(dest.dir, dest.name, dest.path, &made, mode | 0700U);
  if (!entered) return base::fail(std::move(entered).error());
  auto folder = HeldFolder::own(std::move(*entered), dest.path);
  if (!folder) return base::fail(std::move(folder).error());
  // The new folder's name is settled with the copy's files.
  if (made && job.landing && !job.durable) job.landing->touch(folder->get());
  if (dest.holder != nullptr) dest.holder->let_go();
  auto worked = copy_entries(src, dest, *folder, made, job, progress, pool);
  if (made && (mode & 0700U) != 0700U && ::fchmod(folder->get(), static_cast<mode_t>(mode & ~current_umask())) != 0 &&
      worked) {
    worked = fail_at(dest.path, errno);
  }
  if (dest.holder != nullptr) {
    if (auto back = dest.holder->take_back(folder->get()); !back && worked) worked = std::move(back);
  }
  return worked;
}

base::Status copy_entries(const std::string& src, const Place& dest, HeldFolder& folder, bool made, Job& job,
                          const ProgressFn& progress, FilePool& pool) {
  auto entries = typed_names(src);
  if (!entries) return base::fail(std::move(entries).error());
  for (auto& [name, type] : *entries) {
    Place inside{folder.get(), name, base::join_path(dest.path, name), made, true, &folder};
    std::string from = base::join_path(src, name);
    // A regular file goes straight to its copy, which checks the type again on the open
    // descriptor; everything else is looked at first. In a folder this copy made no
    // decision applies, so its files go to the pool; anything else waits until the pool
    // is idle and is copied here.
    if (made && type == DT_REG && !job.cancelled()) {
      const bool queued =
          pool.add([from = std::move(from), inside = std::move(inside), &pool](Job& j, const ProgressFn& p) {
            return copy_regular(by_path(from), inside, j, p, &pool);
          });
      if (queued) continue;
      return pool.drain();
    }
    if (auto drained = pool.drain(); !drained) return drained;
    auto done = type == DT_REG && !job.cancelled() ? copy_regular(by_path(from), inside, job, progress)
                                                   : copy_entry(from, inside, job, progress, pool);
    if (done) continue;
    // A link loop is that one link's failure: it is reported, the rest is copied.
    if (done.error().is(base::ErrorKind::link_loop)) {
      job.pass_over(std::move(done).error());
      continue;
    }
    return done;
  }
  return pool.drain();
}

base::Status copy_entry(const std::string& src, const Place& dest, Job& job, const ProgressFn& progress,
                        FilePool& pool) {
  if (job.cancelled()) return base::cancelled();
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return fail_at(src, errno);
  if (S_ISDIR(st.st_mode)) return copy_tree(src, dest, job, progress, pool);
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (::stat(src.c_str(), &target) != 0) return errno == ELOOP ? loop_refusal(src) : fail_at(src, errno);
    if (S_ISDIR(target.st_mode)) return link_at(by_path(src), dest, job, progress);
    if (!S_ISREG(target.st_mode)) return special(src, dest, job);
    return copy_regular(by_path(src), dest, job, progress);
  }
  if (!S_ISREG(st.st_mode)) return special(src, dest, job);
  return copy_regular(by_path(src), dest, job, progress);
}

// A copy without a landing queue of its job's gets one of its own, finished before it
// answers: whatever it wrote is on the disk by then, named, or not named at all.
template <class Copy>
base::Status with_landing(Job& job, Copy&& copy) {
  if (job.durable || job.landing) return copy();
  job.landing = std::make_shared<LandingQueue>();
  base::Status done = copy();
  base::Status landed = job.landing->finish();
  job.landing.reset();
  if (!done) return done;
  return landed;
}

base::Status copy_file_now(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress);
base::Status copy_node_now(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress);

}  // namespace

base::Status copy_link(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress) {
  auto dir = open_parent(dest);
  if (!dir) return base::fail(std::move(dir).error());
  return link_at(by_path(src), place_in(dir->get(), dest), job, progress);
}

base::Status copy_link_at(const EntryAt& src, const EntryAt& dest, Job& job, const ProgressFn& progress) {
  return link_at(src, Place{dest.dir, dest.name, dest.path}, job, progress);
}

base::Status copy_file_at(const EntryAt& src, const EntryAt& dest, Job& job, const ProgressFn& progress) {
  return copy_regular(src, Place{dest.dir, dest.name, dest.path}, job, progress);
}

base::Status remove_existing(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail_at(path, errno);
  if (S_ISDIR(st.st_mode)) return folder_refusal(path);
  if (::unlink(path.c_str()) != 0) return fail_at(path, errno);
  return {};
}

base::Status copy_file(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress) {
  return with_landing(job, [&] { return copy_file_now(src, dest, job, progress); });
}

base::Status copy_node(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress) {
  return with_landing(job, [&] { return copy_node_now(src, dest, job, progress); });
}

namespace {

base::Status copy_file_now(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress) {
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return errno == ELOOP ? loop_refusal(src) : fail_at(src, errno);
  if (!S_ISREG(st.st_mode)) return not_regular(src);
  auto dir = open_parent(dest);
  if (!dir) return base::fail(std::move(dir).error());
  return copy_regular(by_path(src), place_in(dir->get(), dest), job, progress);
}

base::Status copy_node_now(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress) {
  struct stat st {};
  if (!job.cancelled() && ::lstat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && lands_inside(src, dest)) {
    return base::fail(base::lossy_utf8(dest) + ": cannot copy a folder into itself");
  }
  auto opened = open_parent(dest);
  if (!opened) return base::fail(std::move(opened).error());
  auto dir = HeldFolder::own(std::move(*opened), base::parent_of(dest).value_or("."));
  if (!dir) return base::fail(std::move(dir).error());
  FilePool pool(job, progress);
  Place place = place_in(dir->get(), dest);
  place.holder = &*dir;
  return copy_entry(src, place, job, progress, pool);
}

}  // namespace

}  // namespace fs
