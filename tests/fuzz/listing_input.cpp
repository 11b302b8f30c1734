/*
 * Runs one fuzz input against the storage listing code: the first byte picks an S3 list page, a
 * WebDAV multistatus answer, an MLSD answer, a Unix LIST answer, or the S3 paging loop, and the
 * remaining bytes are that part's text. Each part parses the text, maps what it got to entries or
 * names, and checks them with must. must aborts on a false check, which libFuzzer reports as a
 * fault. small_bounds installs the listing bounds once, before any part runs.
 */
#include "listing_input.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "storage/ftp_listing.hpp"
#include "storage/listing_bounds.hpp"
#include "storage/names.hpp"
#include "storage/s3_listing.hpp"
#include "storage/s3_paging.hpp"
#include "storage/webdav_multistatus.hpp"

namespace fuzzing {
namespace {

// Small bounds, so each input stays quick; the checks are the same at any size.
const storage::ListingBounds& small_bounds() {
  // The lambda runs only on the first call. It also hands the values to set_listing_bounds, so the
  // paging loop is stopped by the same numbers that paging() checks against.
  static const storage::ListingBounds b = [] {
    storage::ListingBounds x;
    x.answer_bytes = 1 << 20;
    x.entries = 5000;
    x.pages = 64;
    x.deadline = std::chrono::seconds(30);
    storage::set_listing_bounds(x);
    return x;
  }();
  return b;
}

void must(bool ok) {
  if (!ok) std::abort();
}

// A child entry's name: one valid segment, a folder's with its one trailing "/".
void check_child_name(std::string_view name, bool folder) {
  // A folder's name must end in exactly the slash it is given and a file's must not; what remains
  // has to be a single valid segment.
  must(folder == name.ends_with('/'));
  if (folder) name.remove_suffix(1);
  must(storage::valid_name(name));
}

void s3_page(std::string_view text) {
  auto page = storage::parse_list_page(text);
  if (!page) return;
  for (const storage::ListedObject& obj : page->objects) {
    for (const bool recursive : {false, true}) {
      // Each object is mapped both as a direct child and recursively; a missing result means the
      // object was skipped, which is allowed.
      auto e = storage::listed_entry(obj, "root/p/", 5, recursive);
      if (!e) continue;
      // The path must lie under "p/" and be longer than "p/" itself, so no entry names the listed
      // folder or climbs out of it.
      must(e->path.starts_with("p/") && e->path.size() > 2);
      must(storage::valid_relative_path(e->path));
      if (!recursive) check_child_name(e->name, e->meta.mode == storage::Mode::folder);
    }
  }
}

void dav_answer(std::string_view text) {
  auto responses = storage::parse_multistatus(text);
  if (!responses) return;
  for (const storage::DavResponse& r : *responses) {
    auto decoded = storage::href_path(r.href, "http://127.0.0.1:8080", "/dav/f/");
    if (!decoded) continue;
    auto name = storage::child_name(*decoded, "/dav/f/");
    if (!name) continue;
    must(storage::valid_name(*name));
    // An etag carrying CR or LF is refused.
    must(r.meta.etag.find_first_of("\r\n") == std::string::npos);
  }
}

void ftp_items(const std::vector<storage::FtpItem>& items) {
  for (const storage::FtpItem& item : items) must(storage::valid_name(item.name));
}

void paging(std::string_view text) {
  const storage::ListingBounds& bounds = small_bounds();
  std::vector<std::string_view> pages;
  // Splitting "a\n--page--\nb" gives pages "a" and "b"; text without the marker, even empty text,
  // gives one page, so pages is never empty and the modulo in fetch never divides by zero.
  constexpr std::string_view kCut = "\n--page--\n";
  while (true) {
    const auto cut = text.find(kCut);
    pages.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + kCut.size());
  }
  std::size_t fetched = 0;
  std::uint64_t taken = 0;
  storage::Paging p;
  p.where = "p/";
  p.bucket = "b";
  // Past the last page the transport answers the pages again from the first, as a server
  // that never ends would; only the bounds stop it.
  p.fetch = [&](const std::string&, const storage::ListingClock&) -> Result<storage::HttpResponse> {
    storage::HttpResponse r;
    r.status = 200;
    r.body = std::string(pages[fetched % pages.size()]);
    ++fetched;
    return r;
  };
  p.refused = [](const storage::HttpResponse&) { return base::Error("refused"); };
  // The loop's status is ignored because both success and error are acceptable; only the two
  // counts below are checked.
  auto s = storage::each_list_page(p, [&](storage::ListPage& page) -> base::Status {
    taken += page.objects.size();
    return {};
  });
  // With the bounds above, at most 64 requests and 5000 objects, however the transport keeps
  // answering.
  must(fetched <= bounds.pages);
  must(taken <= bounds.entries);
  static_cast<void>(s);
}

}  // namespace

void listing_input(const std::uint8_t* data, std::size_t size) {
  // Called before the size check so the bounds are in place whichever part the first byte picks.
  static_cast<void>(small_bounds());
  if (size == 0) return;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // For example, a first byte of 7 gives 2, the MLSD parser; any byte leaving 4 runs the paging
  // loop.
  switch (data[0] % 5) {
    case 0:
      s3_page(text);
      break;
    case 1:
      dav_answer(text);
      break;
    case 2:
      ftp_items(storage::parse_mlsd(text));
      break;
    case 3:
      ftp_items(storage::parse_unix_list(text, 1700000000));
      break;
    default:
      paging(text);
      break;
  }
}

}  // namespace fuzzing
