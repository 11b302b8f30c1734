/*
 * Opens an archive and checks every entry before returning it. zip_entries then copies each
 * directory record's name into an owned ZipEntry, so the list no longer refers to the archive's
 * records.
 */
#include "archive/zip_entries.hpp"

#include "archive/zip_archive.hpp"

namespace archive {

Result<ZipArchive> open_checked(const std::string& archive) {
  auto zip = ZipArchive::open(archive);
  if (!zip) return base::fail(zip.error());
  // One entry that fails its check fails the whole open, and the checker's own message is passed
  // on.
  if (auto ok = zip->check_all_entries(); !ok) return base::fail(ok.error());
  return zip;
}

Result<std::vector<ZipEntry>> zip_entries(const std::string& archive) {
  auto zip = open_checked(archive);
  if (!zip) return base::fail(zip.error());
  std::vector<ZipEntry> out;
  out.reserve(zip->size());
  for (std::size_t i = 0; i < zip->size(); ++i) {
    const auto& r = zip->record(i);
    out.push_back(ZipEntry{std::string(r.name), r.is_dir, r.size, r.unsafe_name});
  }
  return out;
}

}  // namespace archive
