#include "browse/photos_branch.hpp"

#include <chrono>

#include "rescue/photo_rows.hpp"

namespace browse {

fs::Listing list_photos(const rescue::Store& store) {
  const auto start = std::chrono::steady_clock::now();
  fs::Listing listing;
  listing.path = "photos://";
  auto rows = rescue::photo_rows(store);
  listing.entries.reserve(rows.size());
  for (auto& row : rows) {
    listing.entries.push_back(fs::Entry{.name = std::move(row.name),
                                        .ext = std::string(rescue::state_tag(row.item)),
                                        .is_dir = false,
                                        .size = row.item.size_bytes,
                                        .mtime_ms = row.item.taken_ms,
                                        .hidden = false});
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  listing.walk_ms = static_cast<base::u128>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return listing;
}

}  // namespace browse
