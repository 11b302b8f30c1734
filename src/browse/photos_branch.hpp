#pragma once
// The photos branch of the listing: the rescue store's items as rows of "photos://".
#include "fs/listing.hpp"
#include "rescue/store.hpp"

namespace browse {

// Never fails: path "photos://", no parent, no space figures.
[[nodiscard]] fs::Listing list_photos(const rescue::Store& store);

}  // namespace browse
