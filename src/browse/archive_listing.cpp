#include "browse/archive_listing.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/zip_archive.hpp"
#include "archive/zip_entries.hpp"
#include "archive/zip_errors.hpp"
#include "base/paths.hpp"

namespace browse {
namespace {

// What the rows point into: the archive's names (its records and file are let go once
// the rows are made), and the lower-case form of each extension that is not already its
// own.
struct ArchiveTexts {
  std::shared_ptr<const archive::NameStore> names;
  std::unordered_map<std::string_view, std::string> lowered;  // by the name's own text
};

// fs::extension_of of the name, borrowed from the name itself where it is already
// lower-case ASCII (most extensions), else kept once per distinct text.
std::string_view extension_in(std::string_view name, ArchiveTexts& texts) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view own = name.substr(dot + 1);
  const bool as_is =
      std::ranges::none_of(own, [](char c) { return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z'); });
  if (as_is) return own;
  auto [it, fresh] = texts.lowered.try_emplace(own);
  if (fresh) it->second = fs::extension_of(name);
  return it->second;
}

// What one record is in the listed folder (its names with `prefix`): nothing, a file
// row (its name), or the folder row its name leads to (that folder's name). An entry
// whose name is unsafe is nothing anywhere.
struct Row {
  enum class Kind { none, file, folder } kind = Kind::none;
  std::string_view text;
};

Row row_of(const archive::CentralRecord& r, std::string_view prefix) {
  if (r.unsafe_name) return {};
  std::string_view n = r.name;
  while (n.ends_with('/')) n.remove_suffix(1);
  if (n.size() <= prefix.size() || !n.starts_with(prefix)) return {};
  const std::string_view rest = n.substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash != std::string_view::npos || r.is_dir) return {Row::Kind::folder, rest.substr(0, slash)};
  return {Row::Kind::file, rest};
}

// True when the record is the folder `inner` itself ("inner/"); its children are found
// by row_of.
bool is_folder_itself(const archive::CentralRecord& r, std::string_view inner) {
  if (r.unsafe_name || !r.is_dir) return false;
  std::string_view n = r.name;
  while (n.ends_with('/')) n.remove_suffix(1);
  return n == inner;
}

// The listing's row for a folder's name, or for a file's name and its record; an
// archive's entries carry no time here.
fs::EntryView entry_of(std::string_view name, const archive::CentralRecord* file, ArchiveTexts& texts) {
  fs::EntryView e;
  e.name = name;
  e.is_dir = file == nullptr;
  if (file != nullptr) {
    e.ext = extension_in(name, texts);
    e.size = file->size;
  }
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

Result<fs::ListingView> list_archive_view(const std::string& archive, const std::string& inner) {
  const auto start = std::chrono::steady_clock::now();
  const auto zip = archive::open_checked(archive);
  if (!zip) return base::fail(zip.error());
  auto texts = std::make_shared<ArchiveTexts>();
  texts->names = zip->names();
  const archive::ZipArchive& z = *zip;
  const std::string prefix = inner.empty() ? std::string() : inner + "/";
  fs::ListingView l;
  // Each folder once, as first met, then sorted: only the distinct folders are sorted,
  // never one name per entry below them.
  std::vector<std::string_view> folders;
  std::unordered_set<std::string_view> seen;
  // First the folders and the number of files: the rows are then laid out in room of
  // their exact size, which a large listing fills whole (fs::EntryViews).
  std::size_t file_count = 0;
  // The root always is; any other folder is there by its own entry or by what lies below it.
  bool there = inner.empty();
  for (std::size_t i = 0; i < z.size(); ++i) {
    const Row row = row_of(z.record(i), prefix);
    if (!there && (row.kind != Row::Kind::none || is_folder_itself(z.record(i), inner))) there = true;
    if (row.kind == Row::Kind::folder) {
      // The entries of one folder mostly come together: most repeats stop at the last one.
      if ((folders.empty() || folders.back() != row.text) && seen.insert(row.text).second) {
        folders.push_back(row.text);
      }
    } else if (row.kind == Row::Kind::file) {
      ++file_count;
    }
  }
  if (!there) return base::fail(archive::not_in_archive(inner));
  std::ranges::sort(folders);
  fs::EntryViews& rows = l.entries;  // the folders first, then the files in archive order
  const std::size_t row_count = folders.size() + file_count;
  rows.reserve(row_count);
  for (const std::string_view f : folders) rows.push_back(entry_of(f, nullptr, *texts));
  for (std::size_t i = 0; i < z.size() && rows.size() < row_count; ++i) {
    const archive::CentralRecord& r = z.record(i);
    const Row row = row_of(r, prefix);
    if (row.kind != Row::Kind::file) continue;
    rows.push_back(entry_of(row.text, &r, *texts));
  }
  l.path = inner.empty() ? archive + "!" : archive + "!/" + inner;
  l.parent = parent_in_archive(archive, inner);
  l.texts = std::move(texts);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  l.walk_ms = static_cast<base::u128>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return l;
}

Result<fs::Listing> list_archive(const std::string& archive, const std::string& inner) {
  auto view = list_archive_view(archive, inner);
  if (!view) return base::fail(std::move(view).error());
  fs::Listing l;
  l.path = std::move(view->path);
  l.parent = std::move(view->parent);
  l.walk_ms = view->walk_ms;
  l.entries.reserve(view->entries.size());
  for (const fs::EntryView& e : view->entries) l.entries.push_back(fs::owned(e));
  return l;
}

}  // namespace browse
