/*
 * Turns ListObjectsV2 XML answers into pages, and pages into listing entries. parse_list_page
 * walks the XML with start and end callbacks, filling one ListedObject at a time inside a Contents
 * or CommonPrefixes element. Outside those elements it keeps the truncation flag and the
 * continuation token. listed_entry maps each object, relative to the listed prefix and the root,
 * to a file entry, a folder entry or nothing. keep_first_of_each then drops later repeats of a
 * path among the gathered entries.
 */
#include "storage/s3_listing.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "storage/http.hpp"
#include "storage/names.hpp"
#include "storage/xml.hpp"

namespace storage {

Result<ListPage> parse_list_page(std::string_view xml) {
  ListPage page;
  ListedObject current;
  bool in_contents = false, in_prefixes = false;
  // Both callbacks share `current`: start resets it on entering an element, and end fills it from
  // child text and pushes it when the element closes.
  XmlHandler h;
  h.start = [&](XmlName n) {
    if (n.local == "Contents") {
      in_contents = true;
      current = {};
    } else if (n.local == "CommonPrefixes") {
      in_prefixes = true;
      current = {};
      current.common_prefix = true;
    }
  };
  h.end = [&](XmlName n, std::string_view text) {
    if (in_contents) {
      if (n.local == "Key") {
        current.key = text;
      } else if (n.local == "Size") {
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // A Size that is not wholly digits, or that overflows, leaves the size unset instead of
        // failing the page.
        if (ec == std::errc{} && end == text.data() + text.size()) current.size = v;
      } else if (n.local == "LastModified") {
        // An unparsable LastModified likewise leaves the time unset.
        if (auto t = parse_iso_time(text)) current.last_modified = Time{t->first, t->second};
      } else if (n.local == "Contents") {
        in_contents = false;
        page.objects.push_back(std::move(current));
      }
    } else if (in_prefixes) {
      if (n.local == "Prefix") {
        current.key = text;
      } else if (n.local == "CommonPrefixes") {
        in_prefixes = false;
        page.objects.push_back(std::move(current));
      }
    } else if (n.local == "IsTruncated") {
      // Any text other than exactly "true" means not truncated.
      page.truncated = text == "true";
    } else if (n.local == "NextContinuationToken") {
      page.next_token = text;
    }
  };
  if (auto s = parse_xml(xml, h); !s) return base::fail(s.error());
  return page;
}

std::optional<Entry> listed_entry(const ListedObject& object, std::string_view prefix, std::size_t root_len,
                                  bool recursive) {
  std::string_view key = object.key;
  // Example: with prefix "r/a/", the key "r/a/" is the folder's own marker and gives nothing,
  // while "r/a/b" gives inside "b". This also keeps `inside` non-empty for the back() calls below.
  if (!key.starts_with(prefix) || key.size() == prefix.size()) return std::nullopt;
  std::string_view inside = key.substr(prefix.size());
  Entry e;
  // With root_len 2, the key "r/a/b" gives the path "a/b".
  e.path = std::string(key.substr(root_len));
  if (recursive) {
    if (!valid_relative_path(inside)) return std::nullopt;
    bool folder = inside.back() == '/';
    e.name = last_segment(inside);
    e.meta.mode = folder ? Mode::folder : Mode::file;
  } else if (object.common_prefix) {
    if (inside.back() != '/') return std::nullopt;
    std::string_view name = inside.substr(0, inside.size() - 1);
    if (!valid_name(name)) return std::nullopt;
    e.name = std::string(name) + "/";
    e.meta.mode = Mode::folder;
  } else {
    if (!valid_name(inside)) return std::nullopt;
    e.name = std::string(inside);
    e.meta.mode = Mode::file;
  }
  // Folders get no size or time, even when the listing gave them.
  if (e.meta.mode == Mode::file) {
    e.meta.content_length = object.size;
    e.meta.last_modified = object.last_modified;
  }
  return e;
}

void keep_first_of_each(std::vector<Entry>& entries) {
  // The order by path, entries of one path in listing order: every one but the first of
  // a run goes. No copy of a path is kept.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].path < entries[b].path; });
  std::vector<bool> repeat(entries.size(), false);
  bool any = false;
  // The sort is stable, so within a run of equal paths the lowest listing index comes first and
  // stays unmarked. Example: paths [b, a, b] sort to indices 1, 0, 2; index 2 repeats index 0, so
  // the entries become [b, a].
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (entries[order[i]].path != entries[order[i - 1]].path) continue;
    repeat[order[i]] = true;
    any = true;
  }
  if (!any) return;
  // Compacts in place and keeps the survivors in listing order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (repeat[i]) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
}

}  // namespace storage
