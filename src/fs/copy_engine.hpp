#pragma once
// The local copy engine shared by transfers, archive extraction and duplicates.
// Destinations are always the full path the item gets, never the folder receiving it.
// Failures read "<path>: <cause>", or "cancelled" when the job's flag was raised.
//
// Defined in: unique_name.cpp (unique_name), copy_engine.cpp (remove_existing,
// copy_file, copy_node, copy_link, copy_file_at, copy_link_at), move_engine.cpp
// (move_node, walk_count).
#include <fcntl.h>

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "fs/job.hpp"
#include "fs/pending_file.hpp"
#include "platform/trash.hpp"

namespace fs {

// Bytes moved between files per buffered step, and the first in-kernel step (later ones
// may grow); progress and cancellation act per step.
inline constexpr std::size_t kChunkBytes = kBufferBytes;

// The first free sibling "<stem> (<n>).<ext>" / "<stem> (<n>)", n = 2, 3, …; a name
// whose status can be read without following links (a dangling link included) is taken.
[[nodiscard]] std::string unique_name(const std::string& path);

// Deletes a file or a symbolic link at `path`; refuses a folder.
[[nodiscard]] base::Status remove_existing(const std::string& path);

// Copies the contents of one file (a link is followed) to `dest`, honouring the job's
// decision for `dest`. An existing destination is replaced only once the new contents
// are complete; a file is never copied onto itself; anything but a regular file is
// refused.
[[nodiscard]] base::Status copy_file(const std::string& src, const std::string& dest, Job& job,
                                     const ProgressFn& progress);

// Copies one local item to exactly `dest`, honouring the job's decisions, counters,
// progress callback and cancel flag. Folders are copied with everything in them; a link
// to a folder is recreated as a link; a folder is never copied into itself. Every file
// lands through a PendingFile with the source's permission bits; the folder receiving
// `dest` is opened by its path, every folder below it is entered without following a
// link ("<path>: refusing to write through a link"). A link loop inside a folder is
// kept in `job.passed_over` ("<path>: too many levels of symbolic links") and the rest
// is copied. The files of folders the copy made land on a few threads (fs/file_pool.hpp);
// the call returns only when all of them have ended. A file that changes while it is
// copied lands nowhere: a copy leaves it out ("<path>: changed while it was copied" in
// `job.left_out`) and goes on, a move (`job.durable`) fails there.
//
// Durability: a file takes its name only once its data is on the disk, so after a power
// cut every name holds its old version, its new one or nothing. A move's files are
// flushed one by one (`job.durable`); a copy's wait in `job.landing`, or, without one,
// in a queue of the call's own that is finished before the call answers, so that what
// it reports done is on the disk.
[[nodiscard]] base::Status copy_node(const std::string& src, const std::string& dest, Job& job,
                                     const ProgressFn& progress);

// Recreates the symbolic link `src` as a link with the same text at exactly `dest`,
// honouring the job's decision for `dest`; the link's target is never read. Counts one
// file. Tree copies use it for links to folders, moves for every link.
[[nodiscard]] base::Status copy_link(const std::string& src, const std::string& dest, Job& job,
                                     const ProgressFn& progress);

// One entry of an open folder: its name there, and its full path for messages and
// decisions. `dir` may be AT_FDCWD with a path for `name`.
struct EntryAt {
  int dir = AT_FDCWD;
  std::string name;
  std::string path;
};

// copy_file and copy_link for a source entry of an open folder, landing as an entry of
// another open folder: whatever the paths name by now, the entries read and written are
// the ones in those folders. A link at the source is followed by copy_file_at.
[[nodiscard]] base::Status copy_file_at(const EntryAt& src, const EntryAt& dest, Job& job, const ProgressFn& progress);
[[nodiscard]] base::Status copy_link_at(const EntryAt& src, const EntryAt& dest, Job& job, const ProgressFn& progress);

// Moves one local item to exactly `dest`: by one rename when `dest` is free, otherwise
// (or when the rename fails) by copying and then putting each source file in `trash`.
// A source file is never deleted outright; a link is carried as a link, whatever it
// points to.
[[nodiscard]] base::Status move_node(const std::string& src, const std::string& dest, Job& job,
                                     const ProgressFn& progress, platform::Trash& trash);

struct WalkCount {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The files and bytes below `path` (links not followed; a link counts its own length).
// Unreadable parts count nothing.
[[nodiscard]] WalkCount walk_count(const std::string& path);

}  // namespace fs
