/*
 * Checks the rows the photos branch shows for rescue items: their names, order and state tags from
 * photo_rows, the listing list_dir builds from a store, and the refusals and queuing of
 * photos_request_transfer. SetUp pins TZ to UTC so that names built from taken times are fixed.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "browse/list_dir.hpp"
#include "browse/photos_branch.hpp"
#include "rescue/commands.hpp"
#include "rescue/photo_rows.hpp"
#include "rescue_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using rescue::Item;
using rescue::ItemState;
namespace fx = rescue_fixtures;

constexpr std::uint64_t kSecond = 1700000000000;  // 2023-11-14 22:13:20 UTC

class PhotoRows : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  testing_support::TempDir tmp;

  static std::vector<std::string> names(const std::vector<rescue::PhotoRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  }
};

TEST_F(PhotoRows, NamesAndOrder) {
  // Two downloads share the base name IMG_1.jpg, one reached through slashes and one through
  // backslashes, so the second needs a suffix from its key.
  Item downloaded_big = fx::with_state(fx::item("AF1QipAAAAAAbig111", 900), ItemState::verified);
  downloaded_big.local_path = "/a/IMG_1.jpg";
  Item downloaded_small = fx::with_state(fx::item("AF1QipBBBBBBsmall2", 800), ItemState::verified);
  downloaded_small.local_path = "C:\\dl\\IMG_1.jpg";
  downloaded_small.approved = true;
  Item same_second_1 = fx::item("d1", 700, kSecond);
  same_second_1.seq = 1;
  Item same_second_2 = fx::item("d2", 600, kSecond);
  same_second_2.seq = 2;
  Item date_only = fx::item("d3", 600, kSecond, false);
  date_only.seq = 1;
  Item labelled = fx::item("lab", 500);
  labelled.label = "Holiday.jpg";
  Item keyed = fx::with_state(fx::item("AF1Qip0123456789abcdefghij"), ItemState::queued);
  Item short_key = fx::with_state(fx::item("abcde"), ItemState::failed);
  // A pending item with nothing to name it by gets no row, unlike the queued nothing_queued.
  Item nothing = fx::item("nothing");
  Item nothing_queued = fx::with_state(fx::item("nothing-queued"), ItemState::queued);
  // Deleted items get no row.
  Item gone = fx::with_state(fx::item("gone", 10000), ItemState::deleted);
  gone.local_path = "/a/gone.jpg";
  Item ends_in_slash = fx::with_state(fx::item("slash", 1), ItemState::failed);
  // A path ending in a slash has an empty base name, so the row name stays empty.
  ends_in_slash.local_path = "/a/";
  // A third item whose base and second names are both taken gets the whole key too.
  Item clash = fx::with_state(fx::item("zzsmall2", 1), ItemState::failed);
  clash.local_path = "/b/IMG_1.jpg";
  Item clash_again = fx::with_state(fx::item("xxsmall2", 1), ItemState::failed);
  clash_again.local_path = "/c/IMG_1.jpg";

  const auto rows =
      rescue::photo_rows({keyed, downloaded_small, nothing, same_second_2, gone, downloaded_big, same_second_1,
                          date_only, labelled, short_key, nothing_queued, ends_in_slash, clash, clash_again});
  // Rows come largest size first, with ties here keeping their input order. A row is named by its
  // download's base name, by its taken time or date plus (seq) from 2 on, or by its label.
  // Otherwise it is named item followed by up to twelve characters of its key after a leading
  // AF1Qip.
  EXPECT_EQ(names(rows), (std::vector<std::string>{
                             "IMG_1.jpg",
                             "IMG_1.jpg (small2)",
                             "2023-11-14 22:13:20",
                             "2023-11-14 22:13:20 (2)",
                             "2023-11-14",
                             "Holiday.jpg",
                             "",
                             "IMG_1.jpg (small2) (zzsmall2)",
                             "IMG_1.jpg (small2) (xxsmall2)",
                             "item 0123456789ab",
                             "item abcde",
                             "item nothing-queu",
                         }));
  std::vector<std::string> tags;
  for (const auto& r : rows) tags.emplace_back(rescue::state_tag(r.item));
  // A verified item shows saved, or approved once approved; pending shows nothing; failed and
  // queued items name their state.
  EXPECT_EQ(tags, (std::vector<std::string>{"saved", "approved", "", "", "", "", "failed", "failed", "failed", "queued",
                                            "failed", "queued"}));
}

TEST_F(PhotoRows, ListingOfTheStore) {
  Item a = fx::with_state(fx::item("a", 300, kSecond), ItemState::verified);
  a.local_path = "/x/.hidden.jpg";
  auto store = fx::store_with({a, fx::item("b", 200)}, tmp / "f.json");
  const auto listing =
      browse::list_dir(conn::Context{}, std::make_shared<conn::Registry>(), store, "photos://x").value();
  // Each entry carries the state tag in ext, the size, and the taken time as mtime_ms; a leading
  // dot does not mark it hidden.
  EXPECT_EQ(
      base::to_json(listing.entries),
      R"([{"name":".hidden.jpg","ext":"saved","is_dir":false,"size":300,"mtime_ms":1700000000000,"hidden":false},)"
      R"({"name":"item b","ext":"","is_dir":false,"size":200,"mtime_ms":0,"hidden":false}])");
  EXPECT_EQ(listing.path, "photos://");
  EXPECT_FALSE(listing.parent.has_value());
  EXPECT_FALSE(listing.free_bytes.has_value());
  EXPECT_FALSE(listing.total_bytes.has_value());
}

TEST_F(PhotoRows, RequestTransfer) {
  auto store = fx::store_with({fx::item("a", 300), fx::item("b", 200), fx::item("c", 100)}, tmp / "f.json");
  struct Refusal {
    std::vector<std::string> names;
    std::string dest;
    std::string error;
  };
  for (const auto& r : std::vector<Refusal>{
           {{"item a"}, "  \t", "Pick a destination folder in the other panel"},
           {{"item a"},
            "photos://",
            "Photos items can only be filed to a local folder for now; point the other panel at a disk"},
           {{"item a"},
            "ovk://c1/x",
            "Photos items can only be filed to a local folder for now; point the other panel at a disk"},
           {{"item gone", "item A"}, "/x", "Nothing selected"},
           {{}, "/x", "Nothing selected"},
       }) {
    EXPECT_EQ(rescue::photos_request_transfer(store, r.names, r.dest, false).error(), r.error) << r.dest;
  }
  // The repeated item a counts once and the destination is trimmed, so a and c queue, a with dest
  // /x/Photos and delete_after.
  EXPECT_EQ(rescue::photos_request_transfer(store, {"item a", "item a", "item c"}, "  /x/Photos ", true).value(), 2u);
  const auto items = store->all();
  EXPECT_EQ(items[0].state, ItemState::queued);
  EXPECT_EQ(items[0].dest_dir, "/x/Photos");
  EXPECT_TRUE(items[0].delete_after);
  EXPECT_NE(items[1].state, ItemState::queued);
  EXPECT_EQ(items[2].state, ItemState::queued);
  // Approval does not apply to a queued item, so nothing is approved.
  EXPECT_EQ(rescue::rescue_approve(store, {"a"}, true), 0u);
  EXPECT_EQ(rescue::rescue_summary(store).queued, 2u);
  EXPECT_EQ(rescue::rescue_items(store).size(), 3u);
}

}  // namespace
