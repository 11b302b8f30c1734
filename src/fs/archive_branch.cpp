#include "fs/archive_branch.hpp"

namespace fs {

// No archive reader is built in yet: no path is taken for an archive path, so one
// through ".zip!" is looked up on the disk as it is written (and is normally missing).

std::optional<Result<Listing>> list_in_archive(std::string_view) { return std::nullopt; }

std::optional<Result<DirSize>> dir_size_in_archive(std::string_view) { return std::nullopt; }

std::optional<Result<ipc::RawBytes>> read_slice_in_archive(std::string_view, std::uint64_t, std::uint64_t) {
  return std::nullopt;
}

}  // namespace fs
