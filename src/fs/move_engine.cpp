// Moving items for one job: one rename when the destination name is free, otherwise
// copying followed by the Trash, file by file, so a source file is never deleted outright.
// A source goes to the Trash only once its copy is on the disk and only while it is
// still the version that was copied.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "base/make_dirs.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "fs/copy_engine.hpp"
#include "fs/file_version.hpp"
#include "fs/folder_walk.hpp"
#include "fs/fs_ops.hpp"
#include "fs/held_folder.hpp"

namespace fs {
namespace {

// One side of a move at one level: the entry `name` of the open folder `holder` (which
// may be let go of while the move works below it), with its full path for messages.
struct Side {
  HeldFolder* holder = nullptr;
  std::string name;
  std::string path;

  [[nodiscard]] int dir() const { return holder->get(); }
  [[nodiscard]] EntryAt entry() const { return EntryAt{dir(), name, path}; }
  [[nodiscard]] Side child(HeldFolder& folder, const std::string& child_name) const {
    return Side{&folder, child_name, base::join_path(path, child_name)};
  }
};

std::string moved_away(const std::string& path) { return base::lossy_utf8(path) + ": moved while it was worked on"; }

// The folder holding `path`, "." for a bare name.
std::string folder_of(const std::string& path) {
  std::string parent = base::parent_of(path).value_or("");
  return parent.empty() ? std::string(".") : parent;
}

bool present_at(const Side& side) {
  struct stat st {};
  return ::fstatat(side.dir(), side.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names in the open folder `fd`, without "." and "..".
Result<std::vector<std::string>> names_in(int fd, const std::string& path) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return base::fail(error_at(path, errno));
  const std::unique_ptr<DIR, Closer> dir(::fdopendir(own));
  if (!dir) {
    const int err = errno;
    ::close(own);
    return base::fail(error_at(path, err));
  }
  std::vector<std::string> out;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  return out;
}

// The source folder `src`, entered without following a link and checked to be the
// folder that was looked at (`st`): anything else there now was swapped in meanwhile.
Result<HeldFolder> enter_source(const Side& src, const struct stat& st) {
  base::UniqueFd fd(::openat(src.dir(), src.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) return base::fail(moved_away(src.path));
    return base::fail(error_at(src.path, errno));
  }
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) return base::fail(error_at(src.path, errno));
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return base::fail(moved_away(src.path));
  return HeldFolder::own(std::move(fd), src.path);
}

// `path` still names the open folder `held` (links above it followed, not its own): a
// folder exchanged for a link or another folder meanwhile is named as moved, so the move
// stops before its next step instead of going on in a folder somewhere else.
base::Status still_named(const std::string& path, const HeldFolder& held) {
  struct stat by_path {};
  struct stat open {};
  if (::lstat(path.c_str(), &by_path) != 0 || ::fstat(held.get(), &open) != 0 || by_path.st_dev != open.st_dev ||
      by_path.st_ino != open.st_ino) {
    return base::fail(moved_away(path));
  }
  return {};
}

// The path of a source file names the very file the move copied, as its folder holds
// it: only then may the path go to the Trash (which takes paths). A folder above it that
// was exchanged for a link or another folder is named as moved; a file written or
// replaced since it was looked at, as changed.
base::Status still_the_source(const Side& src, const struct stat& st) {
  struct stat now {};
  if (::lstat(src.path.c_str(), &now) == 0 && version_of(now) == version_of(st)) return {};
  const std::string folder = folder_of(src.path);
  struct stat by_path {};
  struct stat held {};
  if (::fstat(src.dir(), &held) != 0 || ::stat(folder.c_str(), &by_path) != 0 || by_path.st_dev != held.st_dev ||
      by_path.st_ino != held.st_ino) {
    return base::fail(moved_away(folder));
  }
  return base::fail(changed_while_copied(src.path));
}

base::Status move_entry(const Side& src, const Side& dest, Job& job, const ProgressFn& progress, platform::Trash& trash,
                        bool in_tree, bool try_rename = true);

// One level of a folder moved by copy: both folders held open, the names to move, and
// how the destination folder came to be. Kept off the stack: a deep tree recurses
// through every level.
struct Level {
  HeldFolder into;
  HeldFolder from;
  std::vector<std::string> names;
  bool made = false;
  unsigned mode = 0;
};

// The destination folder is made with the source's permission bits (its owner may write
// in it until everything is in) or entered as it is, without following a link; for a
// durable move its name is on the disk before anything copied into it lets go of a
// source. The source folder is entered without following a link and checked to be the
// one looked at.
[[gnu::noinline]] Result<std::unique_ptr<Level>> open_level(const Side& src, const Side& dest, const struct stat& st,
                                                            bool durable) {
  const unsigned mode = copy_mode(st.st_mode);
  bool made = false;
  auto entered = enter_folder(dest.dir(), dest.name, dest.path, &made, mode | 0700U);
  if (!entered) return base::fail(std::move(entered).error());
  if (durable) {
    if (const int err = flush_folder(dest.dir()); err != 0) return base::fail(error_at(folder_of(dest.path), err));
  }
  auto into = HeldFolder::own(std::move(*entered), dest.path);
  if (!into) return base::fail(std::move(into).error());
  auto from = enter_source(src, st);
  if (!from) return base::fail(std::move(from).error());
  auto names = names_in(from->get(), src.path);
  if (!names) return base::fail(std::move(names).error());
  return std::make_unique<Level>(Level{std::move(*into), std::move(*from), std::move(*names), made, mode});
}

// The entry `name` of the level, both folders checked first to be still where they were.
[[gnu::noinline]] base::Status move_child(const Side& src, const Side& dest, Level& level, const std::string& name,
                                          Job& job, const ProgressFn& progress, platform::Trash& trash) {
  if (auto still = still_named(src.path, level.from); !still) return still;
  if (auto still = still_named(dest.path, level.into); !still) return still;
  return move_entry(src.child(level.from, name), dest.child(level.into, name), job, progress, trash, true);
}

// The level's end: the final bits of a folder the move made, both folders above taken
// back, and the source folder removed once empty.
[[gnu::noinline]] base::Status close_level(const Side& src, const Side& dest, Level& level, base::Status worked) {
  if (worked && level.made && (level.mode & 0700U) != 0700U &&
      ::fchmod(level.into.get(), static_cast<mode_t>(level.mode & ~current_umask())) != 0) {
    worked = base::fail(error_at(dest.path, errno));
  }
  auto src_back = src.holder->take_back(level.from.get());
  auto dest_back = dest.holder->take_back(level.into.get());
  if (!worked) return worked;
  if (!src_back) return src_back;
  if (!dest_back) return dest_back;
  ::unlinkat(src.dir(), src.name.c_str(), AT_REMOVEDIR);
  return {};
}

// A folder moved by copy. Both folders are held open while their entries move, and the
// folders above them are let go of and taken back by device and inode, so a folder
// exchanged for a link on either side is never followed and is named as moved. A folder
// the move made gets the source's bits less the umask once everything is in; a source
// folder still holding skipped, unreadable or new items stays.
base::Status move_folder(const Side& src, const Side& dest, const struct stat& st, Job& job, const ProgressFn& progress,
                         platform::Trash& trash) {
  auto level = open_level(src, dest, st, job.durable);
  if (!level) return base::fail(std::move(level).error());
  src.holder->let_go();
  dest.holder->let_go();
  base::Status worked;
  for (const std::string& name : (*level)->names) {
    worked = move_child(src, dest, **level, name, job, progress, trash);
    if (!worked) break;
  }
  return close_level(src, dest, **level, std::move(worked));
}

// A file or a link moved by copy, then its source put in the Trash.
[[gnu::noinline]] base::Status move_file(const Side& src, const Side& dest, const struct stat& st, Job& job,
                                         const ProgressFn& progress, platform::Trash& trash, bool in_tree) {
  const bool link = S_ISLNK(st.st_mode);
  if (!link && !S_ISREG(st.st_mode)) {
    const std::string refusal = base::lossy_utf8(src.path) + ": not a regular file";
    if (!in_tree) return base::fail(refusal);
    job.leave_out(refusal);
    return {};
  }
  const bool skipping = job.decision_for(dest.path) == Decision::skip && present_at(dest);
  // A link moves as itself: following it would copy what it points to, or fail once a
  // sibling it names has already moved.
  auto copied = link ? copy_link_at(src.entry(), dest.entry(), job, progress)
                     : copy_file_at(src.entry(), dest.entry(), job, progress);
  if (!copied) return copied;
  // The plan and the rename count a link by its length; so does the copy of one here.
  if (link && !skipping) job.done_bytes += static_cast<std::uint64_t>(st.st_size);
  if (skipping) return {};  // the source stays where it is
  // A source written, replaced or changed in any way since it was looked at is not the
  // one copied: it stays, beside its copy.
  if (auto same = still_the_source(src, st); !same) return same;
  // A place without a Trash (a network share) keeps the source: the move never falls
  // back to deleting it, and says which step failed so the copy is not taken for it.
  if (auto trashed = trash.move_to_trash(src.path); !trashed) {
    return base::fail(base::lossy_utf8(src.path) + ": copied, but it could not be moved to the Trash (" +
                      trashed.error() + "); the original is still there");
  }
  return {};
}

// The item renamed whole: counted as the files and bytes below it.
[[gnu::noinline]] void count_renamed(const Side& dest, Job& job, const ProgressFn& progress) {
  const WalkCount moved = walk_count(dest.path);
  job.done_files += moved.files;
  job.done_bytes += moved.bytes;
  progress(job, base::lossy_utf8(dest.path));
}

// `in_tree`: the item lies inside a folder being moved, where what cannot be copied
// safely (a special file) is left out, and so stays with the folders holding it.
// Without `try_rename` the item is moved by copy.
base::Status move_entry(const Side& src, const Side& dest, Job& job, const ProgressFn& progress, platform::Trash& trash,
                        bool in_tree, bool try_rename) {
  if (job.cancelled()) return base::cancelled();
  struct stat st {};
  if (::fstatat(src.dir(), src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::fail(error_at(src.path, errno));
  }
  if (try_rename && !present_at(dest)) {
    // The rename never replaces an item that appeared since the check. When it fails
    // (another volume, a missing parent folder, …) the item is moved by copy instead.
    const int err = base::rename_no_replace_between(src.dir(), src.name, dest.dir(), dest.name);
    if (err == 0) {
      count_renamed(dest, job, progress);
      return {};
    }
    // The name was free a moment ago and is taken now: what took it was nobody's choice
    // to replace or merge into, so a copy may not either.
    if (err == EEXIST) return base::fail(error_at(dest.path, err));
  }
  if (S_ISDIR(st.st_mode)) return move_folder(src, dest, st, job, progress, trash);
  return move_file(src, dest, st, job, progress, trash, in_tree);
}

// The open folder holding `path` (the user's links followed). With `make` it is made when
// missing, and `made` tells whether it was.
Result<HeldFolder> hold_parent(const std::string& path, bool make, bool* made = nullptr) {
  const std::string parent = folder_of(path);
  struct stat st {};
  if (make && ::stat(parent.c_str(), &st) != 0 && errno == ENOENT) {
    if (const int err = base::make_dirs(parent); err != 0) return base::fail(error_at(parent, err));
    if (made != nullptr) *made = true;
  }
  base::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return base::fail(error_at(parent, errno));
  return HeldFolder::own(std::move(dir), parent);
}

}  // namespace

WalkCount walk_count(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {1, static_cast<std::uint64_t>(st.st_size)};
  WalkCount sum;
  const auto names = folder_names(path);
  if (!names) return sum;
  for (const std::string& name : *names) {
    const WalkCount part = walk_count(base::join_path(path, name));
    sum.files += part.files;
    sum.bytes += part.bytes;
  }
  return sum;
}

base::Status move_node(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress,
                       platform::Trash& trash) {
  struct stat st {};
  if (!job.cancelled() && ::lstat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && lands_inside(src, dest)) {
    return base::fail(base::lossy_utf8(dest) + ": cannot move a folder into itself");
  }
  if (job.cancelled()) return base::cancelled();
  auto from = hold_parent(src, false);
  if (!from) return base::fail(std::move(from).error());
  // Into a folder that had to be made the item is copied, as it was before the folder
  // existed.
  bool parent_made = false;
  auto into = hold_parent(dest, true, &parent_made);
  if (!into) return base::fail(std::move(into).error());
  const Side src_side{&*from, base::file_name_of(src).value_or(src), src};
  const Side dest_side{&*into, base::file_name_of(dest).value_or(dest), dest};
  // Every copy a move makes is on the disk before its source goes.
  const bool durable = std::exchange(job.durable, true);
  auto moved = move_entry(src_side, dest_side, job, progress, trash, false, !parent_made);
  job.durable = durable;
  return moved;
}

}  // namespace fs
