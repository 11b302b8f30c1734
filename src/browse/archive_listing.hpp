#pragma once
// One folder inside a zip archive as a listing: explicit and implicit folders first, in
// byte order, then the files in archive order.
#include <string>

#include "base/result.hpp"
#include "fs/listing.hpp"

namespace browse {

// `archive` and `inner` as split_virtual gives them.
[[nodiscard]] Result<fs::Listing> list_archive(const std::string& archive, const std::string& inner);

}  // namespace browse
