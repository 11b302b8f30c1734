#include "fs/archive_branch.hpp"

#include "archive/archive_listing.hpp"
#include "archive/archive_size.hpp"
#include "archive/archive_slice.hpp"
#include "archive/split_virtual.hpp"

namespace fs {

std::optional<Result<Listing>> list_in_archive(std::string_view path) {
  const auto v = archive::split_virtual(path);
  if (!v) return std::nullopt;
  return archive::list_archive(v->archive, v->inner);
}

std::optional<Result<DirSize>> dir_size_in_archive(std::string_view path) {
  const auto v = archive::split_virtual(path);
  if (!v) return std::nullopt;
  const auto totals = archive::archive_dir_size(v->archive, v->inner);
  if (!totals) return Result<DirSize>(std::unexpected(totals.error()));
  return Result<DirSize>(DirSize{totals->files, totals->bytes});
}

std::optional<Result<ipc::RawBytes>> read_slice_in_archive(std::string_view path, std::uint64_t offset,
                                                           std::uint64_t n) {
  const auto v = archive::split_virtual(path);
  if (!v) return std::nullopt;
  auto bytes = archive::read_archive_slice(v->archive, v->inner, offset, n);
  if (!bytes) return Result<ipc::RawBytes>(std::unexpected(std::move(bytes).error()));
  return Result<ipc::RawBytes>(ipc::RawBytes{std::move(*bytes)});
}

}  // namespace fs
