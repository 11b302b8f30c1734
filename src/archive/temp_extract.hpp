#pragma once
// Temporary local copies of files inside archives, for programs that need a real file:
// <temp dir>/orvane-view/<hash of the path text>/<name> (or orvane-view-<uid>, see below).
#include <string>

#include "base/result.hpp"

namespace archive {

// 16 lower-case hex digits of SipHash-1-3 (key 0, 0) over the path text and one 0xFF.
[[nodiscard]] std::string path_hash_hex(const std::string& path);

// The folder under `temp_dir` that holds the copy of `path`: "<temp_dir>/orvane-view/<hash>".
[[nodiscard]] std::string temp_copy_folder(const std::string& temp_dir, const std::string& path);

// TMPDIR when it is set and not empty, else /tmp.
[[nodiscard]] std::string temp_dir();

// The command: a plain path is answered unchanged; an archive path gets the path of a
// complete local copy of its file, extracting it the first time and again whenever the
// archive is no longer the one the copy came from (its device, inode, size, contents
// and change times, kept in a hidden record beside the copy). The copy is written
// under a temporary name and renamed into place only once complete and CRC-checked, so
// a copy that exists is whole. "orvane-view" and the copy's folder are made 0700 and
// must be real folders owned by the user; when another user holds "orvane-view", the
// copies go to "orvane-view-<uid>" instead, under the same rules. The answer is the
// path actually used.
[[nodiscard]] Result<std::string> temp_extract(const std::string& path);

}  // namespace archive
