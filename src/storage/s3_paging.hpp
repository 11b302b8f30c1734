#pragma once
// The paging of one ListObjectsV2 walk, apart from the transport that fetches each page:
// continuation tokens followed in order, within the listing bounds.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/http.hpp"
#include "storage/listing_bounds.hpp"
#include "storage/s3_listing.hpp"

namespace storage {

// Fetches the page after `token` ("" for the first) within what is left of `clock`,
// sending at most `clock.bounds().answer_bytes` of body: the answer whatever its status,
// or the transport's failure (kAnswerTooLarge for a body past the bound).
using FetchPage = std::function<Result<HttpResponse>(const std::string& token, const ListingClock& clock)>;

struct Paging {
  std::string where;   // the folder, as failures name it
  std::string bucket;  // the bucket, as a token failure names it
  FetchPage fetch;
  // The failure of an answer that is not 200.
  std::function<base::Error(const HttpResponse&)> refused;
};

// Every page in order, each handed to `take`, until one is not truncated. Failure: the
// fetch's, the refusal's, the page's parse failure, a token missing or repeated, or a
// bound (pages, entries, deadline, answer size) naming `where`.
[[nodiscard]] base::Status each_list_page(const Paging& paging, const std::function<base::Status(ListPage&)>& take);

}  // namespace storage
