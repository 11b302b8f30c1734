#pragma once
// Copies one item of an archive (a file, or a folder with everything below it) to a
// destination on disk, as the copy step of a local transfer.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fs/job.hpp"

namespace xfer {

// The item is the entry named `inner` and every entry below "inner/"; `dest` is the path
// the item itself gets. Honours the job's decisions, counters, progress callback and
// cancel flag ("cancelled"). Entries whose path would leave `dest` (a leading "/", a ".."
// segment, a drive letter) are passed over, and nothing is written through a symbolic
// link at or below `dest`: every folder from the item down is created and opened
// without following links ("<path>: refusing to write through a link"); links in the
// folders above `dest` are the user's and are followed. Every file is written beside its
// target and renamed over it only after its CRC-32 matched, so a failure or a cancel
// leaves any old file intact and nothing under the final name.
[[nodiscard]] base::Status extract_tree(const std::string& archive, const std::string& inner, const std::string& dest,
                                        fs::Job& job, const fs::ProgressFn& progress);

// True when `rel` (the entry's path below the item) stays below the destination.
[[nodiscard]] bool stays_inside(std::string_view rel);

}  // namespace xfer
