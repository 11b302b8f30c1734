#pragma once
// The photos branch of the listing: the rescue store's items as rows of "photos://".
#include <string_view>

#include "base/result.hpp"
#include "fs/listing.hpp"
#include "rescue/store.hpp"

namespace fs {

inline constexpr std::string_view kPhotosUnavailable = "The photo rescue is not available in this build";

[[nodiscard]] Result<Listing> list_photos_folder(rescue::Store& store);

}  // namespace fs
