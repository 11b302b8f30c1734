#include "archive/archive_size.hpp"

#include "archive/zip_entries.hpp"

namespace archive {

Result<ArchiveTotals> archive_dir_size(const std::string& archive, const std::string& inner) {
  const auto entries = zip_entries(archive);
  if (!entries) return base::fail(entries.error());
  const std::string prefix = inner.empty() ? std::string() : inner + "/";
  ArchiveTotals t;
  for (const ZipEntry& z : *entries) {
    if (z.is_dir) continue;
    std::string_view n = z.name;
    while (n.ends_with('/')) n.remove_suffix(1);
    if (!n.starts_with(prefix)) continue;
    ++t.files;
    t.bytes += z.size;
  }
  return t;
}

}  // namespace archive
