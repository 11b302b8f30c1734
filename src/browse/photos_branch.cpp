#include "browse/photos_branch.hpp"

#include <chrono>

#include "rescue/photo_rows.hpp"

namespace browse {
namespace {

// A photo's row: its state tag stands where an extension does, its time taken where
// a file's modification time does.
fs::Entry entry_of(rescue::PhotoRow&& row) {
  fs::Entry e;
  e.ext = std::string(rescue::state_tag(row.item));
  e.size = row.item.size_bytes;
  e.mtime_ms = row.item.taken_ms;
  e.name = std::move(row.name);
  return e;
}

}  // namespace

fs::Listing list_photos(const rescue::Store& store) {
  const auto start = std::chrono::steady_clock::now();
  fs::Listing listing;
  listing.path = "photos://";
  auto rows = rescue::photo_rows(store);
  listing.entries.reserve(rows.size());
  for (auto& row : rows) listing.entries.push_back(entry_of(std::move(row)));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  listing.walk_ms = static_cast<base::u128>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return listing;
}

}  // namespace browse
