/*
 * Checks how Store::merge folds an inventory into the stored items and numbers them. Cases runs a
 * table of MergeCase rows. Each row writes its stored items to its own file, loads a store from
 * that file and merges the inventory. It then checks the added and updated counts, the revision,
 * the row's own check and that the file matches memory. NumbersAcrossMerges follows the per-day
 * numbers through several merges and then through a reload in another zone.
 */
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "media_fixtures.hpp"
#include "rescue/numbering.hpp"
#include "rescue/store.hpp"
#include "rescue_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using rescue::Item;
using rescue::ItemState;
namespace fx = rescue_fixtures;

constexpr std::uint64_t kDay = 1700000000000;  // 2023-11-14 22:13:20 UTC
constexpr std::uint64_t kNextDay = kDay + 86400000;

class RescueMerge : public ::testing::Test {
 protected:
  // UTC fixes the day each time falls in, and so every expected seq; tzset makes the C library
  // read the new TZ.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  testing_support::TempDir tmp;
};

// One table row: stored is written to the file before the load, inventory goes to merge, added and
// updated are the expected counts, and check runs on store->all() afterwards.
struct MergeCase {
  std::string name;
  std::vector<Item> stored;
  std::vector<Item> inventory;
  std::uint64_t added;
  std::uint64_t updated;
  std::function<void(const std::vector<Item>&)> check;
};

// A deleted item carrying approval, a deletion request, a destination, a download record and
// number 7, so the comeback row can tell which fields merge resets and which it keeps.
Item deleted_with_history() {
  Item i = fx::with_state(fx::item("d", 100, kDay), ItemState::deleted);
  i.approved = true;
  i.delete_after = true;
  i.dest_dir = "/x";
  i.local_path = "/x/a.jpg";
  i.verdict = "ok";
  i.detail = "kept";
  i.attempts = 1;
  i.seq = 7;
  return i;
}

Item labelled(std::string key, std::string label, std::uint64_t size, std::string size_text) {
  Item i = fx::item(std::move(key), size, kDay);
  i.label = std::move(label);
  i.size_text = std::move(size_text);
  return i;
}

TEST_F(RescueMerge, Cases) {
  const std::vector<MergeCase> cases = {
      {"empty inventory", {fx::item("a", 1)}, {}, 0, 0, [](auto& items) { EXPECT_EQ(items.size(), 1u); }},
      {"identical entry",
       {labelled("a", "A", 10, "10 B")},
       {labelled("a", "A", 10, "10 B")},
       0,
       0,
       [](auto& items) { EXPECT_EQ(items[0].label, "A"); }},
      {"deleted comes back",
       {deleted_with_history()},
       {fx::item("d", 100, kDay)},
       0,
       1,
       [](auto& items) {
         const Item& i = items[0];
         // A deleted item seen again goes back to pending and loses approval, delete_after and
         // destination, but keeps its download record, attempts and number; it counts as one
         // update.
         EXPECT_EQ(i.state, ItemState::pending);
         EXPECT_FALSE(i.approved);
         EXPECT_FALSE(i.delete_after);
         EXPECT_EQ(i.dest_dir, "");
         EXPECT_EQ(i.local_path, "/x/a.jpg");
         EXPECT_EQ(i.verdict, "ok");
         EXPECT_EQ(i.detail, "kept");
         EXPECT_EQ(i.attempts, 1u);
         EXPECT_EQ(i.seq, 7u);
       }},
      {"size 0 leaves the size",
       {labelled("a", "A", 10, "10 B")},
       {labelled("a", "", 0, "")},
       0,
       0,
       [](auto& items) {
         // Size 0 in the inventory leaves the stored size and text alone and counts as no update.
         EXPECT_EQ(items[0].size_bytes, 10u);
         EXPECT_EQ(items[0].size_text, "10 B");
         EXPECT_EQ(items[0].label, "A") << "an empty label never clears one";
       }},
      {"new size with an empty text",
       {labelled("a", "A", 10, "10 B")},
       {labelled("a", "", 20, "")},
       0,
       1,
       [](auto& items) {
         // A nonzero new size replaces the old one, and its empty text replaces the old text too.
         EXPECT_EQ(items[0].size_bytes, 20u);
         EXPECT_EQ(items[0].size_text, "");
       }},
      {"only taken_has_time changes",
       {fx::item("a", 1, kDay, true)},
       {fx::item("a", 1, kDay, false)},
       0,
       0,
       [](auto& items) { EXPECT_TRUE(items[0].taken_has_time); }},
      {"three of one day, in order",
       {},
       {fx::item("x", 1, kDay, false), fx::item("y", 1, kDay + 1000, false), fx::item("z", 1, kDay + 2000, false)},
       3,
       0,
       [](auto& items) {
         // All three fall on kDay's UTC day, so they get 1, 2, 3 in inventory order, which here is
         // also their time order.
         EXPECT_EQ(items[0].seq, 1u);
         EXPECT_EQ(items[1].seq, 2u);
         EXPECT_EQ(items[2].seq, 3u);
       }},
      {"a key repeated within one inventory",
       {},
       {labelled("r", "first", 5, "5 B"), labelled("r", "second", 6, "6 B")},
       1,
       0,
       [](auto& items) {
         // Within one inventory the later entry for a key wins, and the key is added once.
         ASSERT_EQ(items.size(), 1u);
         EXPECT_EQ(items[0].label, "second");
         EXPECT_EQ(items[0].size_bytes, 6u);
         EXPECT_EQ(items[0].state, ItemState::pending);
       }},
      {"an empty key is skipped", {}, {fx::item("", 5)}, 0, 0, [](auto& items) { EXPECT_TRUE(items.empty()); }},
      {"a new item keeps what it carried but state, approval and number",
       {},
       {[] {
         Item i = fx::with_state(fx::item("n", 9, kDay), ItemState::verified);
         i.approved = true;
         i.seq = 40;
         i.local_path = "/dl/n.jpg";
         return i;
       }()},
       1,
       0,
       [](auto& items) {
         EXPECT_EQ(items[0].state, ItemState::pending);
         EXPECT_FALSE(items[0].approved);
         // The carried number 40 gives way to 1, the first number of the item's day.
         EXPECT_EQ(items[0].seq, 1u);
         EXPECT_EQ(items[0].local_path, "/dl/n.jpg");
       }},
      {"the last instant and one after",
       {},
       {fx::item("last", 1, rescue::kLastTakenMs), fx::item("after", 1, rescue::kLastTakenMs + 1),
        fx::item("none", 1, 0)},
       3,
       0,
       [](auto& items) {
         EXPECT_EQ(items[0].seq, 1u);
         EXPECT_EQ(items[1].seq, 1u);
         EXPECT_EQ(items[2].seq, 2u) << "no date: the same group as the out-of-range one";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index in cases names its file, so no row loads another row's leftovers.
    const std::string file = tmp / (std::to_string(&c - cases.data()) + ".json");
    auto store = fx::store_with(c.stored, file);
    const auto before = store->revision();
    const auto counts = store->merge(c.inventory);
    EXPECT_EQ(counts.added, c.added);
    EXPECT_EQ(counts.updated, c.updated);
    // Every row, even an empty inventory, raises the revision by exactly two.
    EXPECT_EQ(store->revision(), before + 2);
    c.check(store->all());
    // The strict reader's view of the file must equal memory after the merge.
    EXPECT_EQ(fx::on_disk(file), store->all());
  }
}

TEST_F(RescueMerge, NumbersAcrossMerges) {
  auto store = fx::store_with({}, tmp / "f.json");
  // a, b and c share kDay's date and get 1, 2, 3; d then gets 4; e is alone on the next day with
  // 1.
  store->merge({fx::item("a", 1, kDay, false), fx::item("b", 1, kDay, false), fx::item("c", 1, kDay, false)});
  store->merge({fx::item("d", 1, kDay, false)});
  store->merge({fx::item("e", 1, kNextDay, false)});
  // b moves to the next day: it takes the number after that group's highest; a, c, d keep theirs.
  EXPECT_EQ(store->merge({fx::item("b", 1, kNextDay + 5000, false)}).updated, 1u);
  // Numbers by key, taken before f exists; the zone check below skips f because seq[f] would
  // insert a 0.
  std::map<std::string, std::uint32_t> seq;
  for (const auto& i : store->all()) seq[i.media_key] = i.seq;
  EXPECT_EQ(seq, (std::map<std::string, std::uint32_t>{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 1}}));
  // The free number 2 of the first day is not reused; the top one is.
  store->merge({fx::item("f", 1, kDay, false)});
  EXPECT_EQ(store->all().back().seq, 5u);

  // Numbers once given survive a change of zone.
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // Reloaded in Tokyo, the times fall on other local dates, yet the numbers already stored come
  // back unchanged.
  store->load();
  for (const auto& i : store->all()) {
    if (i.media_key != "f") {
      EXPECT_EQ(i.seq, seq[i.media_key]) << i.media_key;
    }
  }
}

}  // namespace
