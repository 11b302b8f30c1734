#include "rescue/photo_rows.hpp"

#include <algorithm>
#include <unordered_set>

#include "rescue/numbering.hpp"

namespace rescue {

namespace {

bool worth_listing(const Item& item) {
  if (item.is(ItemState::deleted)) return false;
  const bool unhandled = !item.state || item.is(ItemState::pending);
  // Such an item has nothing to show; a queued, verified or failed item stays listed even without
  // size or time.
  return !(unhandled && item.size_bytes == 0 && item.taken_ms == 0);
}

std::string last_component(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The first n characters (code points) of UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < s.size() && seen < n; ++seen) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// The last n characters (code points) of UTF-8 text.
std::string_view last_chars(std::string_view s, std::size_t n) {
  std::size_t i = s.size();
  for (std::size_t seen = 0; i > 0 && seen < n; ++seen) {
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  }
  return s.substr(i);
}

std::string base_name(const Item& item) {
  if (!item.local_path.empty()) return last_component(item.local_path);
  if (auto date = date_name(item.taken_ms, item.taken_has_time)) {
    // Seq 1 gives the bare date, so the first item of a date has no suffix and the second reads
    // "<date> (2)".
    if (item.seq >= 2) *date += " (" + std::to_string(item.seq) + ")";
    return *date;
  }
  if (!item.label.empty()) return item.label;
  std::string_view key = item.media_key;
  if (key.size() >= 6 && key.starts_with("AF1Qip")) key.remove_prefix(6);
  return "item " + std::string(first_chars(key, 12));
}

}  // namespace

std::string_view state_tag(const Item& item) {
  if (!item.state) return "";
  switch (*item.state) {
    case ItemState::queued:
      return "queued";
    case ItemState::verified:
      return item.approved ? "approved" : "saved";
    case ItemState::failed:
      return "failed";
    default:
      return "";
  }
}

std::vector<PhotoRow> photo_rows(const Store& store) { return photo_rows(store.all()); }

std::vector<PhotoRow> photo_rows(std::vector<Item> items) {
  std::erase_if(items, [](const Item& item) { return !worth_listing(item); });
  // A stable sort keeps store order among equal sizes, so duplicates get the same suffixes each
  // time an unchanged store is listed.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.size_bytes > b.size_bytes; });
  std::vector<PhotoRow> rows;
  rows.reserve(items.size());
  std::unordered_set<std::string> given;
  given.reserve(items.size() * 2);
  for (auto& item : items) {
    std::string name = base_name(item);
    if (given.contains(name)) {
      std::string second = name + " (" + std::string(last_chars(item.media_key, 6)) + ")";
      // If the name with the key's tail is also taken, the full key is appended to that name.
      name = given.contains(second) ? second + " (" + item.media_key + ")" : std::move(second);
    }
    given.insert(name);
    rows.push_back({std::move(name), std::move(item)});
  }
  return rows;
}

}  // namespace rescue
