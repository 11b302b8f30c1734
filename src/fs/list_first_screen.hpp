#pragma once
// The first screen of a large local folder: the entries that can be its first rows in a
// name-based order, with their full fields, found from the folder's names and kinds and
// the status of those few entries alone. The full listing follows it and replaces it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "fs/first_screen.hpp"
#include "fs/listing.hpp"

namespace fs {

struct FirstScreen {
  // The candidates, in the folder's read order; none when the folder has no first
  // screen (too few entries, or an order not decided from the names).
  std::optional<Listing> listing;
  std::uint64_t read = 0;   // entries read, hidden ones included
  std::uint64_t shown = 0;  // entries shown under the ask's show_hidden
};

// The folder at `path`, resolved as list_local resolves it. Below `min_count` entries
// read there is no first screen, nor where the whole folder's status reads, one after
// another at the pace the candidates' took, would take less than `min_status_ms`: its
// listing then comes about as soon, and a first screen would only delay it.
[[nodiscard]] Result<FirstScreen> list_first_screen_local(std::string_view path, const NameOrder& order,
                                                          const FirstScreenAsk& ask, std::uint64_t min_count,
                                                          std::uint64_t min_status_ms = 0);

// {"first": false} without a first screen; else the candidates in the columns form of a
// listing (listing_columns.hpp) with "first": true, "read" and "shown" added.
void write_json(base::JsonWriter& w, const FirstScreen& f);

}  // namespace fs
