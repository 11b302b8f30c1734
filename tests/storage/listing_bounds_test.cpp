// Listings against hostile loopback servers: pages that never end, bodies that never end
// or trickle, a folder tree without a bottom. Each fails with the folder and the bound,
// within the bound, and with the memory it took bounded by the answer bound.
#include "storage/listing_bounds.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile.hpp"
#include "storage/settings.hpp"
#include "storage/storage_place.hpp"

namespace {

using std::chrono::milliseconds;

// The peak resident size of this process so far, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

class ListingBounds : public testing::Test {
 protected:
  void TearDown() override { storage::set_listing_bounds(storage::ListingBounds{}); }

  storage::Shared s3(const storage_test::Hostile& h) {
    storage::S3Settings s;
    s.bucket = "b";
    s.endpoint = h.origin();
    auto c = storage::build(s);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : nullptr;
  }
  storage::Shared dav(const storage_test::Hostile& h) {
    storage::WebdavSettings s;
    s.endpoint = h.origin() + "/dav";
    auto c = storage::build(s);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : nullptr;
  }

  testing_support::TempDir dir;
};

TEST_F(ListingBounds, EveryFaultFailsWithTheFolderAndTheBound) {
  struct Row {
    std::string mode;
    bool webdav;
    bool recursive;
    storage::ListingBounds bounds;
    std::string error;
    std::size_t requests;  // 0: not counted (a body that never ends is one request)
  };
  storage::ListingBounds few_pages;
  few_pages.pages = 40;
  storage::ListingBounds few_entries;
  few_entries.entries = 95;
  storage::ListingBounds short_deadline;
  short_deadline.deadline = milliseconds(2500);
  const storage::ListingBounds defaults;
  storage::ListingBounds little_text;
  little_text.kept_bytes = 4 << 20;
  storage::ListingBounds some_text;
  some_text.kept_bytes = 16 << 20;
  storage::ListingBounds tiny_text;
  tiny_text.kept_bytes = 10000;
  const Row rows[] = {
      {"s3-long-keys", false, false, defaults, "/: the service listed a key longer than 1024 bytes", 1},
      {"s3-long-keys", false, true, defaults, "/: the service listed a key longer than 1024 bytes", 1},
      // 1000 keys of 1000 bytes a page, each kept as its path and its name.
      {"s3-wide-keys", false, false, little_text, "/: the folder's names take more than 4 MiB", 3},
      {"s3-wide-keys", false, true, some_text, "/: the folder's names take more than 16 MiB", 9},
      {"s3-endless-pages", false, false, few_pages, "/: the listing did not end within 40 pages", 40},
      {"s3-endless-pages", false, true, few_entries, "/: the folder holds more than 95 entries", 10},
      {"s3-endless-body", false, false, defaults, "/: the server's listing is larger than 64 MiB", 1},
      {"s3-trickle", false, false, short_deadline, "/: the listing took longer than 2500 ms", 1},
      {"dav-endless-body", true, false, defaults, "/: the server's listing is larger than 64 MiB", 1},
      {"dav-endless-tree", true, true, defaults, "/: folders nest deeper than 256 levels", 257},
      // Each level's path is longer by "d/": the text kept grows until its bound.
      {"dav-endless-tree", true, true, tiny_text, "/: the folder's names take more than 10000 bytes", 99},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode + (r.recursive ? " (recursive)" : ""));
    storage_test::Hostile server(dir, r.mode);
    storage::set_listing_bounds(r.bounds);
    auto client = r.webdav ? dav(server) : s3(server);
    ASSERT_TRUE(client);
    const long before = peak_rss_kib();
    auto listed = client->list("", r.recursive);
    const long grown_kib = peak_rss_kib() - before;
    ASSERT_FALSE(listed) << "listed " << listed->size() << " entries";
    EXPECT_EQ(listed.error(), r.error);
    EXPECT_EQ(server.requests(), r.requests);
    // The answer bound (64 MiB, kept once while it arrives) and what parsing it takes;
    // an unbounded listing passes a gigabyte within seconds.
    EXPECT_LT(grown_kib, 320 * 1024) << "peak resident size grew by " << grown_kib << " KiB";
  }
}

// A folder's size keeps no entry: endless pages of wide keys end at the entry bound, not
// at the bound on kept text, and the memory stays that of one page.
TEST_F(ListingBounds, AFolderSizeKeepsNoEntries) {
  storage_test::Hostile server(dir, "s3-wide-keys");
  storage::ListingBounds b;
  b.kept_bytes = 1 << 20;
  b.entries = 20'000;
  storage::set_listing_bounds(b);
  auto place = storage::make_place(s3(server));
  const long before = peak_rss_kib();
  auto size = place->folder_size("");
  const long grown_kib = peak_rss_kib() - before;
  ASSERT_FALSE(size) << size->files << " files";
  EXPECT_EQ(size.error(), "/: the folder holds more than 20000 entries");
  EXPECT_EQ(server.requests(), 21u);
  EXPECT_LT(grown_kib, 64 * 1024) << "peak resident size grew by " << grown_kib << " KiB";
}

// A key the service lists again, within a page or on a later one, is one entry: the
// first.
TEST_F(ListingBounds, ARepeatedKeyKeepsItsFirstListing) {
  storage_test::Hostile server(dir, "s3-repeated-keys");
  auto client = s3(server);
  ASSERT_TRUE(client);
  auto listed = client->list("", false);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> rows;
  for (const storage::Entry& e : *listed)
    rows.push_back(e.path + " " + (e.meta.content_length ? std::to_string(*e.meta.content_length) : "-"));
  EXPECT_EQ(rows, (std::vector<std::string>{"a 1", "b 2", "d/ -", "c 5"}));
}

// The paging also stops for the overall deadline when every page comes at once but the
// pages never end.
TEST_F(ListingBounds, EndlessPagesEndAtTheDeadline) {
  storage_test::Hostile server(dir, "s3-endless-pages");
  storage::ListingBounds b;
  b.deadline = milliseconds(1500);
  b.pages = 100'000'000;
  b.entries = 1'000'000'000;
  storage::set_listing_bounds(b);
  auto listed = s3(server)->list("", false);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "/: the listing took longer than 1500 ms");
}

}  // namespace
