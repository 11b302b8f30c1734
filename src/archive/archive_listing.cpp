/*
 * Lists one folder level inside a zip archive from its entry names. Names under the folder's
 * prefix are split into direct files and subfolders; the subfolders are deduplicated and
 * byte-sorted. The rows come out folders first, then files in archive order. A path inside an
 * archive is written archive!/inner, and the archive's root is archive!.
 */
#include "archive/archive_listing.hpp"

#include <chrono>
#include <set>

#include "archive/zip_entries.hpp"
#include "base/paths.hpp"

namespace archive {
namespace {

fs::Entry folder_row(std::string name) {
  fs::Entry e;
  e.hidden = fs::is_hidden_name(name);
  e.name = std::move(name);
  e.is_dir = true;
  return e;
}

fs::Entry file_row(std::string_view name, std::uint64_t size) {
  fs::Entry e;
  e.name = std::string(name);
  e.ext = fs::extension_of(name);
  e.size = size;
  e.hidden = fs::is_hidden_name(name);
  return e;
}

// The parent at the root is the archive's own folder. A top-level folder's parent is archive!, and
// otherwise the inner path is cut at its last slash: inner a/b gives archive!/a.
std::optional<std::string> parent_in_archive(const std::string& archive, const std::string& inner) {
  if (inner.empty()) return base::parent_of(archive);
  const auto slash = inner.rfind('/');
  if (slash == std::string::npos) return archive + "!";
  return archive + "!/" + inner.substr(0, slash);
}

}  // namespace

Result<fs::Listing> list_archive(const std::string& archive, const std::string& inner) {
  const auto start = std::chrono::steady_clock::now();
  auto entries = zip_entries(archive);
  if (!entries) return base::fail(entries.error());
  const std::string prefix = inner.empty() ? std::string() : inner + "/";
  std::set<std::string, std::less<>> folders;  // byte order
  std::vector<fs::Entry> files;
  for (const ZipEntry& z : *entries) {
    // Trailing slashes are stripped, so the entry a/b/ compares as a/b.
    std::string_view n = z.name;
    while (n.ends_with('/')) n.remove_suffix(1);
    // Skips names outside the folder and the folder's own entry: with inner a, the entry a/
    // becomes a, whose length does not exceed the prefix a/.
    if (n.size() <= prefix.size() || !n.starts_with(prefix)) continue;
    const std::string_view rest = n.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
      // A deeper name such as x/y yields folder x even when the archive has no entry for x itself.
      folders.emplace(rest.substr(0, slash));
    } else if (z.is_dir) {
      folders.emplace(rest);
    } else {
      files.push_back(file_row(rest, z.size));
    }
  }
  fs::Listing l;
  l.path = inner.empty() ? archive + "!" : archive + "!/" + inner;
  l.parent = parent_in_archive(archive, inner);
  l.entries.reserve(folders.size() + files.size());
  // The set gives the folders in byte order; the files keep the order of the zip's entries.
  for (const auto& f : folders) l.entries.push_back(folder_row(f));
  for (auto& f : files) l.entries.push_back(std::move(f));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  l.walk_ms = static_cast<base::u128>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return l;
}

}  // namespace archive
