#pragma once
// The listing bounds of every remote place (remote/listing_bounds.hpp), by the names the
// object-storage clients use.
#include <string>
#include <utility>
#include <vector>

#include "remote/listing_bounds.hpp"
#include "storage/client.hpp"

namespace storage {

using remote::listing_bounds;
using remote::listing_keeps_too_much;
using remote::listing_repeats;
using remote::listing_too_deep;
using remote::listing_too_large;
using remote::listing_too_many;
using remote::listing_too_many_pages;
using remote::listing_too_slow;
using remote::ListingBounds;
using remote::ListingClock;
using remote::ListingTally;
using remote::set_listing_bounds;

// The entries `each` hands over (it is called with the taker), kept in a list whose
// text (every path and name) is held to the bound on kept text: past it, the listing
// fails with listing_keeps_too_much(where).
template <class Each>
[[nodiscard]] Result<std::vector<Entry>> kept_entries(std::string_view where, Each&& each) {
  ListingTally tally{std::string(where)};
  std::vector<Entry> out;
  auto listed = each([&](Entry&& e) -> base::Status {
    if (auto room = tally.keep(e.path.size() + e.name.size()); !room) return room;
    out.push_back(std::move(e));
    return {};
  });
  if (!listed) return base::fail(listed.error());
  return out;
}

}  // namespace storage
