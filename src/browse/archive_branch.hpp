#pragma once
// The archive branches of sizing and reading: a place inside a zip archive, as branch_of
// split it. Its listing is list_archive (browse/archive_listing.hpp).
#include <cstdint>

#include "archive/split_virtual.hpp"
#include "base/raw_bytes.hpp"
#include "base/result.hpp"
#include "fs/dir_size.hpp"

namespace browse {

// Files and uncompressed bytes below a folder inside an archive.
[[nodiscard]] Result<fs::DirSize> dir_size_in_archive(const archive::VirtualPath& v);

// At most `n` bytes of an archive entry's decompressed content from `offset`.
[[nodiscard]] Result<base::RawBytes> read_slice_in_archive(const archive::VirtualPath& v, std::uint64_t offset,
                                                           std::uint64_t n);

}  // namespace browse
