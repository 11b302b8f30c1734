/*
 * Forwards the sizing and reading of a place inside an archive to the archive layer and reshapes
 * its answers into the browse types.
 */
#include "browse/archive_branch.hpp"

#include "archive/archive_size.hpp"
#include "archive/archive_slice.hpp"

namespace browse {

Result<fs::DirSize> dir_size_in_archive(const archive::VirtualPath& v) {
  const auto totals = archive::archive_dir_size(v.archive, v.inner);
  // An error from the archive layer is passed on as it stands; only the file and byte totals are
  // kept.
  if (!totals) return base::fail(totals.error());
  return fs::DirSize{totals->files, totals->bytes};
}

Result<base::RawBytes> read_slice_in_archive(const archive::VirtualPath& v, std::uint64_t offset, std::uint64_t n) {
  auto bytes = archive::read_archive_slice(v.archive, v.inner, offset, n);
  if (!bytes) return base::fail(std::move(bytes).error());
  return base::RawBytes{std::move(*bytes)};
}

}  // namespace browse
