#pragma once
// The listing bounds of every remote place (remote/listing_bounds.hpp), by the names the
// object-storage clients use.
#include "remote/listing_bounds.hpp"

namespace storage {

using remote::listing_bounds;
using remote::listing_repeats;
using remote::listing_too_deep;
using remote::listing_too_large;
using remote::listing_too_many;
using remote::listing_too_many_pages;
using remote::listing_too_slow;
using remote::ListingBounds;
using remote::ListingClock;
using remote::set_listing_bounds;

}  // namespace storage
