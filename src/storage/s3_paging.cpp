/*
 * Drives one paged listing. Each page is fetched with the previous page's continuation token,
 * checked against the bounds of one ListingClock, parsed and handed to `take`, until a page comes
 * back not truncated.
 */
#include "storage/s3_paging.hpp"

namespace storage {

base::Status each_list_page(const Paging& paging, const std::function<base::Status(ListPage&)>& take) {
  const ListingClock clock;
  const ListingBounds& bounds = clock.bounds();
  std::string token;
  std::uint64_t entries = 0;
  // `pages` counts the page about to be fetched, so a fetch past bounds.pages fails before any
  // request is sent.
  for (std::uint64_t pages = 1;; ++pages) {
    if (pages > bounds.pages) return base::fail(listing_too_many_pages(paging.where, bounds));
    if (clock.expired()) return base::fail(listing_too_slow(paging.where, bounds));
    auto r = paging.fetch(token, clock);
    if (!r) {
      if (r.error() == kAnswerTooLarge) return base::fail(listing_too_large(paging.where, bounds));
      // A fetch that fails after the deadline has passed is reported as a slow listing, not as the
      // transport's error.
      if (clock.expired()) return base::fail(listing_too_slow(paging.where, bounds));
      return base::fail(r.error());
    }
    if (r->status != 200) return base::fail(paging.refused(*r));
    if (r->body.size() > bounds.answer_bytes) return base::fail(listing_too_large(paging.where, bounds));
    auto page = parse_list_page(r->body);
    if (!page) return base::fail(page.error());
    // Counts every object and common prefix across pages, before the caller drops any.
    entries += page->objects.size();
    if (entries > bounds.entries) return base::fail(listing_too_many(paging.where, bounds));
    if (auto taken = take(*page); !taken) return taken;
    if (!page->truncated) return {};
    // A truncated page with an empty or unchanged token would fetch the same page again without
    // end.
    if (page->next_token.empty() || page->next_token == token)
      return base::fail(paging.bucket +
                        ": the service's listing did not advance (continuation token missing or repeated)");
    token = std::move(page->next_token);
  }
}

}  // namespace storage
