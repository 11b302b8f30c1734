// Moving items for one job: one rename when the destination name is free, otherwise
// copying followed by the Trash, file by file, so a source file is never deleted outright.
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "fs/copy_engine.hpp"
#include "fs/folder_walk.hpp"
#include "fs/fs_ops.hpp"

namespace fs {
namespace {

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

base::Status move_entry(const std::string& src, const std::string& dest, Job& job, const ProgressFn& progress,
                        platform::Trash& trash) {
  if (job.cancelled()) return base::fail("cancelled");
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return base::fail(error_at(src, errno));

  if (!present(dest)) {
    const WalkCount moved = walk_count(src);
    // The rename never replaces an item that appeared since the check. When it fails
    // (another volume, a missing parent folder, …) the item is moved by copy instead.
    if (rename_no_replace(src, dest) == 0) {
      job.done_files += moved.files;
      job.done_bytes += moved.bytes;
      progress(job, base::lossy_utf8(dest));
      return {};
    }
  }

  if (S_ISDIR(st.st_mode)) {
    // The folder is made or entered without following a link: a link already at `dest`
    // would carry the files somewhere else.
    if (auto folder = open_below(base::parent_of(dest).value_or("."), dest); !folder) {
      return base::fail(std::move(folder).error());
    }
    auto names = folder_names(src);
    if (!names) return base::fail(std::move(names).error());
    for (const std::string& name : *names) {
      auto done = move_entry(base::join_path(src, name), base::join_path(dest, name), job, progress, trash);
      if (!done) return done;
    }
    // A folder still holding skipped, unreadable or new items stays.
    ::rmdir(src.c_str());
    return {};
  }

  const bool skipping = job.decision_for(dest) == Decision::skip && present(dest);
  // A link moves as itself: following it would copy what it points to, or fail once a
  // sibling it names has already moved.
  const bool link = S_ISLNK(st.st_mode);
  auto copied = link ? copy_link(src, dest, job, progress) : copy_node(src, dest, job, progress);
  if (!copied) return copied;
  // The plan and the rename count a link by its length; so does the copy of one here.
  if (link && !skipping) job.done_bytes += static_cast<std::uint64_t>(st.st_size);
  if (skipping) return {};  // the source stays where it is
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
  return move_entry(src, dest, job, progress, trash);
}

}  // namespace fs
