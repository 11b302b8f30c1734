#include "browse/archive_listing.hpp"

#include <chrono>
#include <iterator>
#include <set>

#include "archive/zip_archive.hpp"
#include "archive/zip_entries.hpp"
#include "base/paths.hpp"

namespace browse {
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

std::optional<std::string> parent_in_archive(const std::string& archive, const std::string& inner) {
  if (inner.empty()) return base::parent_of(archive);
  const auto slash = inner.rfind('/');
  if (slash == std::string::npos) return archive + "!";
  return archive + "!/" + inner.substr(0, slash);
}

}  // namespace

Result<fs::Listing> list_archive(const std::string& archive, const std::string& inner) {
  const auto start = std::chrono::steady_clock::now();
  const auto zip = archive::open_checked(archive);
  if (!zip) return base::fail(zip.error());
  const std::string prefix = inner.empty() ? std::string() : inner + "/";
  std::set<std::string, std::less<>> folders;  // byte order
  fs::Listing l;
  std::vector<fs::Entry>& files = l.entries;  // file rows first; folder rows go in front at the end
  files.reserve(zip->size());
  for (std::size_t i = 0; i < zip->size(); ++i) {
    const archive::CentralRecord& z = zip->record(i);
    std::string_view n = z.name;
    while (n.ends_with('/')) n.remove_suffix(1);
    if (n.size() <= prefix.size() || !n.starts_with(prefix)) continue;
    const std::string_view rest = n.substr(prefix.size());
    const auto slash = rest.find('/');
    if (rest == ".") continue;  // "d/." is the folder d itself, listed where d is
    if (slash != std::string_view::npos) {
      folders.emplace(rest.substr(0, slash));
    } else if (z.is_dir) {
      folders.emplace(rest);
    } else {
      files.push_back(file_row(rest, z.size));
    }
  }
  l.path = inner.empty() ? archive + "!" : archive + "!/" + inner;
  l.parent = parent_in_archive(archive, inner);
  std::vector<fs::Entry> folder_rows;
  folder_rows.reserve(folders.size());
  for (const auto& f : folders) folder_rows.push_back(folder_row(f));
  l.entries.insert(l.entries.begin(), std::make_move_iterator(folder_rows.begin()),
                   std::make_move_iterator(folder_rows.end()));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  l.walk_ms = static_cast<base::u128>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return l;
}

}  // namespace browse
