#pragma once
// Where the local branches hand a path through a ".zip!" to the archive reader. Each
// function answers nullopt when the path does not lead into an archive, and the caller
// then treats it as an ordinary local path.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "fs/dir_size.hpp"
#include "fs/listing.hpp"
#include "ipc/reply.hpp"

namespace fs {

// The listing of a folder inside an archive.
[[nodiscard]] std::optional<Result<Listing>> list_in_archive(std::string_view path);

// Files and uncompressed bytes below a folder inside an archive.
[[nodiscard]] std::optional<Result<DirSize>> dir_size_in_archive(std::string_view path);

// At most `n` bytes of an archive entry's decompressed content from `offset`.
[[nodiscard]] std::optional<Result<ipc::RawBytes>> read_slice_in_archive(std::string_view path,
                                                                         std::uint64_t offset,
                                                                         std::uint64_t n);

}  // namespace fs
