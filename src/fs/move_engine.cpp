// Moving items for one job: one rename when the destination name is free, otherwise
// copying followed by the Trash, file by file, so a source file is never deleted outright.
// A source goes to the Trash only once its copy is on the disk and only while it is
// still the version that was copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "fs/copy_engine.hpp"
#include "fs/file_version.hpp"
#include "fs/folder_walk.hpp"
#include "fs/fs_ops.hpp"

namespace fs {
namespace {

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder `dest` for a folder moved by copy: made with the source's permission bits
// (its owner may write in it until everything is in, see keep_mode) or entered as it is,
// without following a link. For a durable move its name is on the disk before anything
// copied into it lets go of a source. Answers whether this call made it.
Result<bool> enter_destination(const std::string& dest, unsigned mode, bool durable) {
  const std::string parent = base::parent_of(dest).value_or(".");
  auto at = open_below(parent, parent);
  if (!at) return base::fail(std::move(at).error());
  bool made = false;
  auto folder = enter_folder(at->get(), base::file_name_of(dest).value_or(dest), dest, &made, mode | 0700U);
  if (!folder) return base::fail(std::move(folder).error());
  if (durable) {
    if (const int err = flush_folder(at->get()); err != 0) return base::fail(error_at(parent, err));
  }
  return made;
}

// Gives a folder the move made the source's bits less the umask, once everything is in.
base::Status keep_mode(const std::string& dest, unsigned mode) {
  if ((mode & 0700U) == 0700U) return {};
  const base::UniqueFd folder(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || ::fchmod(folder.get(), static_cast<mode_t>(mode & ~current_umask())) != 0) {
    return base::fail(error_at(dest, errno));
  }
  return {};
}

// `in_tree`: the item lies inside a folder being moved, where what cannot be copied
// safely (a special file) is left out, and so stays with the folders holding it.
base::Status move_entry(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress,
                        platform::Trash& trash, bool in_tree) {
  if (job.cancelled()) return base::cancelled();
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return base::fail(error_at(src, errno));

  if (!present(dest)) {
    // The rename never replaces an item that appeared since the check. When it fails
    // (another volume, a missing parent folder, …) the item is moved by copy instead.
    const int err = rename_no_replace(src, dest);
    if (err == 0) {
      const WalkCount moved = walk_count(dest);
      job.done_files += moved.files;
      job.done_bytes += moved.bytes;
      progress(job, base::lossy_utf8(dest));
      return {};
    }
    // The name was free a moment ago and is taken now: what took it was nobody's choice
    // to replace or merge into, so a copy may not either.
    if (err == EEXIST) return base::fail(error_at(dest, err));
  }

  if (S_ISDIR(st.st_mode)) {
    // The folder is made or entered without following a link: a link already at `dest`
    // would carry the files somewhere else.
    const unsigned mode = copy_mode(st.st_mode);
    auto made = enter_destination(dest, mode, job.durable);
    if (!made) return base::fail(std::move(made).error());
    auto names = folder_names(src);
    if (!names) return base::fail(std::move(names).error());
    for (const std::string& name : *names) {
      auto done = move_entry(base::join_path(src, name), base::join_path(dest, name), job, progress, trash, true);
      if (!done) return done;
    }
    if (*made) {
      if (auto kept = keep_mode(dest, mode); !kept) return kept;
    }
    // A folder still holding skipped, unreadable or new items stays.
    ::rmdir(src.c_str());
    return {};
  }

  const bool link = S_ISLNK(st.st_mode);
  if (!link && !S_ISREG(st.st_mode)) {
    const std::string refusal = base::lossy_utf8(src) + ": not a regular file";
    if (!in_tree) return base::fail(refusal);
    job.leave_out(refusal);
    return {};
  }
  const bool skipping = job.decision_for(dest) == Decision::skip && present(dest);
  // A link moves as itself: following it would copy what it points to, or fail once a
  // sibling it names has already moved.
  auto copied = link ? copy_link(src, dest, job, progress) : copy_node(src, dest, job, progress);
  if (!copied) return copied;
  // The plan and the rename count a link by its length; so does the copy of one here.
  if (link && !skipping) job.done_bytes += static_cast<std::uint64_t>(st.st_size);
  if (skipping) return {};  // the source stays where it is
  // A source written, replaced or changed in any way since it was looked at is not the
  // one copied: it stays, beside its copy.
  struct stat now {};
  if (::lstat(src.c_str(), &now) != 0 || version_of(now) != version_of(st)) {
    return base::fail(changed_while_copied(src));
  }
  // A place without a Trash (a network share) keeps the source: the move never falls
  // back to deleting it, and says which step failed so the copy is not taken for it.
  if (auto trashed = trash.move_to_trash(src); !trashed) {
    return base::fail(base::lossy_utf8(src) + ": copied, but it could not be moved to the Trash (" + trashed.error() +
                      "); the original is still there");
  }
  return {};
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
  // Every copy a move makes is on the disk before its source goes.
  const bool durable = std::exchange(job.durable, true);
  auto moved = move_entry(src, dest, job, progress, trash, false);
  job.durable = durable;
  return moved;
}

}  // namespace fs
