#pragma once
// One folder inside a zip archive as a listing: explicit and implicit folders first, in
// byte order, then the files in archive order.
#include <string>

#include "base/result.hpp"
#include "fs/listing.hpp"

namespace browse {

// `archive` and `inner` as split_virtual gives them. The entries borrow their names from
// the archive's directory, which the listing keeps open: one pass over its records, and
// only the listed folder's children become rows. A folder that no entry names or lies
// below (a file's name included) is "Not found in archive: <inner>".
[[nodiscard]] Result<fs::ListingView> list_archive_view(const std::string& archive, const std::string& inner);

// The same listing with entries of their own.
[[nodiscard]] Result<fs::Listing> list_archive(const std::string& archive, const std::string& inner);

}  // namespace browse
