#pragma once
// The rows of the photos:// folder: one per item worth showing, largest first, each with
// a name that is unique within the listing.
#include <string>
#include <string_view>
#include <vector>

#include "rescue/item.hpp"
#include "rescue/store.hpp"

namespace rescue {

struct PhotoRow {
  std::string name;
  Item item;
};

// The listing's state tag: "queued", "saved", "approved", "failed" or empty.
[[nodiscard]] std::string_view state_tag(const Item& item);

// Computed afresh from a copy of the items; the store's lock is held only for the copy.
[[nodiscard]] std::vector<PhotoRow> photo_rows(const Store& store);
[[nodiscard]] std::vector<PhotoRow> photo_rows(std::vector<Item> items);

}  // namespace rescue
