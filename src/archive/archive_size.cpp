/*
 * Totals the file entries beneath a folder of a zip archive, reading the central records in place
 * and summing their declared uncompressed sizes.
 */
#include "archive/archive_size.hpp"

#include "archive/zip_archive.hpp"
#include "archive/zip_entries.hpp"

namespace archive {

Result<ArchiveTotals> archive_dir_size(const std::string& archive, const std::string& inner) {
  // zip_entries' checks and failures, reading the records in place.
  const auto zip = open_checked(archive);
  if (!zip) return base::fail(zip.error());
  const std::string prefix = inner.empty() ? std::string() : inner + "/";
  ArchiveTotals t;
  for (std::size_t i = 0; i < zip->size(); ++i) {
    const CentralRecord& z = zip->record(i);
    // Directory entries and entries flagged unsafe_name are left out of both counts.
    if (z.is_dir || z.unsafe_name) continue;
    std::string_view n = z.name;
    while (n.ends_with('/')) n.remove_suffix(1);
    // With inner empty the prefix is empty too, so every remaining entry matches.
    if (!n.starts_with(prefix)) continue;
    ++t.files;
    t.bytes += z.size;
  }
  return t;
}

}  // namespace archive
