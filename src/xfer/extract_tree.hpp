#pragma once
// Copies one item of an archive (a file, or a folder with everything below it) to a
// destination on disk, as the copy step of a local transfer.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fs/job.hpp"

namespace xfer {

// The item is the entry named `inner` and every entry below "inner/"; `dest` is the path
// the item itself gets. Honours the job's decisions, counters, progress callback and
// cancel flag ("cancelled"). An item that no entry with a sound name makes up fails with
// "Not found in archive: <inner>". An entry of the item whose name the archive refuses
// (archive::check_entry_name) is left out: counted as skipped and named in the job's
// left_out as "<archive>!/<name>: unsafe name in archive". Nothing is written through
// a symbolic link at or below `dest`: every folder from the item down is created and
// opened without following links ("<path>: refusing to write through a link"); links in the
// folders above `dest` are the user's and are followed. Every file is written beside its
// target and renamed over it only after its CRC-32 matched, so a failure or a cancel
// leaves any old file intact and nothing under the final name; it takes that name only
// once its data is on the disk (in the job's landing queue when it has one, else flushed
// by itself), so a power cut leaves the old file or the new one. Helper threads inflate the
// next file entries while one is written; every decision, file, counter, progress call
// and message still comes from the calling thread, in archive order.
[[nodiscard]] base::Status extract_tree(const std::string& archive, const std::string& inner, const std::string& dest,
                                        fs::Job& job, const fs::ProgressFn& progress);

// The entry's path below the item `inner` ("" for the item itself), or nothing when the
// entry named `name` (a folder's trailing "/" allowed) is not part of the item.
[[nodiscard]] std::optional<std::string_view> rel_in_item(std::string_view name, std::string_view inner);

// True when `rel` (the entry's path below the item) stays below the destination: the
// empty path, or one that archive::check_entry_name passes as it stands. These are the
// very bytes the folders and files are then created with.
[[nodiscard]] bool stays_inside(std::string_view rel);

}  // namespace xfer
