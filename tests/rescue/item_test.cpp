/*
 * Checks that rescue items are written to a pretty JSON form that matches a golden file byte for
 * byte, and that this text reads back to equal items. It also checks that a key-only object takes
 * every default, and that the sorted form orders its keys. Malformed documents must be refused
 * whole, with an exact error message and a line and column. `read_inventory` is checked the same
 * way, reading the items from the `items` field of an object.
 */
#include "rescue/item.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_fixtures.hpp"
#include "rescue/item_reader.hpp"

namespace {

using rescue::Item;
using rescue::ItemState;

// The directory comes from the `OVK_RESCUE_GOLDEN` build definition.
std::string golden_path() { return std::string(OVK_RESCUE_GOLDEN) + "/photos-rescue.json"; }

// Item `a` sets nearly every field. Item `b` carries a quote and a backslash in its key, a newline
// in its detail, and the largest 32-bit `attempts`, so both escaping and range are covered.
std::vector<Item> golden_items() {
  Item a;
  a.media_key = "AF1QipKey1";
  a.label = "IMG_0001.JPG";
  a.size_text = "2.4 MB";
  a.size_bytes = 2400000;
  a.taken_ms = 1700000000000;
  a.taken_has_time = true;
  a.state = ItemState::verified;
  a.local_path = "/home/u/Photos/IMG_0001.JPG";
  a.downloaded_bytes = 2398211;
  a.verdict = "ok";
  a.approved = true;
  a.dest_dir = "/home/u/Photos";
  a.delete_after = true;
  a.seq = 1;
  Item b;
  b.media_key = "k\"2\\";
  b.verdict = "sizemismatch";
  b.detail = "line\nbreak";
  // This is the u32 maximum; the refused cases show that 4294967296 is rejected for both
  // `attempts` and `seq`.
  b.attempts = 4294967295u;
  b.seq = 2;
  return {a, b};
}

TEST(RescueItem, FileFormMatchesTheGoldenFileAndReadsBack) {
  const std::string golden = media_fixtures::read(golden_path());
  // Writing must reproduce the golden text exactly, and reading that text must give items equal to
  // the originals field by field.
  EXPECT_EQ(rescue::items_pretty_json(golden_items()), golden);
  const auto back = rescue::read_items(golden);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, golden_items());
  // An empty list is written as `[]` on one line, with no pretty-printing whitespace inside.
  EXPECT_EQ(rescue::items_pretty_json({}), "[]");
  EXPECT_EQ(rescue::read_items("[]").value().size(), 0u);
}

TEST(RescueItem, KeyOnlyObjectGetsEveryDefault) {
  // The unknown field `extra` is skipped even though it nests an object and an array.
  const auto items = rescue::read_items(R"([{"media_key":"k1","extra":{"nested":[1,2]}}])");
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  // An absent `state` stays an empty optional, which is written as `null` rather than as any
  // variant.
  EXPECT_FALSE((*items)[0].state.has_value());
  // `to_json` writes the fields in the struct's order, unlike the sorted form below.
  EXPECT_EQ(base::to_json((*items)[0]),
            R"({"media_key":"k1","label":"","size_text":"","size_bytes":0,"taken_ms":0,"taken_has_time":false,)"
            R"("state":null,"local_path":"","downloaded_bytes":0,"verdict":"","detail":"","approved":false,)"
            R"("dest_dir":"","delete_after":false,"attempts":0,"file_error":"","seq":0})");
}

TEST(RescueItem, SortedFormOrdersTheKeys) {
  Item i;
  i.media_key = "k";
  i.state = ItemState::failed;
  // Here the same fields appear in byte order of their keys, with `state` written by its lowercase
  // name.
  EXPECT_EQ(rescue::item_sorted_json(i),
            R"({"approved":false,"attempts":0,"delete_after":false,"dest_dir":"","detail":"","downloaded_bytes":0,)"
            R"("file_error":"","label":"","local_path":"","media_key":"k","seq":0,"size_bytes":0,"size_text":"",)"
            R"("state":"failed","taken_has_time":false,"taken_ms":0,"verdict":""})");
}

// A document that must be refused, together with the exact error text expected for it.
struct Unreadable {
  std::string text;
  std::string error;
};

class RescueItemUnreadable : public ::testing::TestWithParam<Unreadable> {};

// Any bad item fails the whole read; no partial list is returned.
TEST_P(RescueItemUnreadable, WholeDocumentRefused) {
  const auto r = rescue::read_items(GetParam().text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), GetParam().error);
}

// The column points at the last character read. In `"other":2` the second `other` ends with its
// closing quote at column 35. A duplicate is refused even for an unknown field, which would
// otherwise be skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, RescueItemUnreadable,
    ::testing::Values(Unreadable{"[{\"media_key\":\"a\",\n \"label\":\"x\",\n \"label\":\"y\"}]",
                                 "duplicate field `label` at line 3 column 8"},
                      Unreadable{R"([{"media_key":"a","other":1,"other":2}])",
                                 "duplicate field `other` at line 1 column 35"},
                      Unreadable{R"([{"media_key":"a","size_bytes":-1}])",
                                 "invalid value: integer `-1`, expected u64 at line 1 column 33"},
                      Unreadable{R"([{"media_key":"a","attempts":4294967296}])",
                                 "invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
                      Unreadable{R"([{"media_key":"a","seq":4294967296}])",
                                 "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
                      Unreadable{R"([{"media_key":"a","state":"Pending"}])",
                                 "unknown variant `Pending`, expected one of `pending`, `queued`, `verified`, "
                                 "`failed`, `deleted` at line 1 column 35"},
                      Unreadable{R"([{"media_key":"a","label":7}])",
                                 "invalid type: integer `7`, expected a string at line 1 column 27"},
                      Unreadable{R"([{"media_key":"a","approved":"yes"}])",
                                 "invalid type: string \"yes\", expected a boolean at line 1 column 34"},
                      Unreadable{R"([{"media_key":"a","taken_ms":1.5}])",
                                 "invalid type: floating point `1.5`, expected u64 at line 1 column 32"},
                      Unreadable{R"([{"label":"x"}])", "missing field `media_key` at line 1 column 14"},
                      Unreadable{R"({"media_key":"a"})", "invalid type: map, expected a sequence at line 1 column 1"},
                      Unreadable{R"([["a"]])", "invalid type: sequence, expected struct Item at line 1 column 6"}));

// Truncated input gives a syntax error at column 14, the end of the text.
TEST(RescueItem, ParseErrorsAndInventories) {
  const auto broken = rescue::read_items("[{\"media_key\":");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(),
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
            "column 14");

  // Fields other than `items`, such as `source`, are skipped.
  const auto inv = rescue::read_inventory(R"({"source":"x","items":[{"media_key":"a","label":"L"}]})");
  ASSERT_TRUE(inv.has_value()) << inv.error();
  ASSERT_EQ(inv->size(), 1u);
  EXPECT_EQ((*inv)[0].label, "L");
  EXPECT_EQ(rescue::read_inventory(R"({"items":[]})").value().size(), 0u);
  EXPECT_EQ(rescue::read_inventory(R"({"other":1})").error(), "missing field `items` at line 1 column 11");
  EXPECT_EQ(rescue::read_inventory(R"({"items":[],"items":[]})").error(),
            "duplicate field `items` at line 1 column 19");
  EXPECT_EQ(rescue::read_inventory(R"({"items":[{"label":"x"}]})").error(),
            "missing field `media_key` at line 1 column 23");
  // The column here is 19, the end of the whole array, since the type error is reported only after
  // the sequence is read.
  EXPECT_EQ(rescue::read_inventory(R"([{"media_key":"a"}])").error(),
            "invalid type: sequence, expected struct Inventory at line 1 column 19");
  EXPECT_EQ(rescue::read_inventory(R"({"items":{"media_key":"a"}})").error(),
            "invalid type: map, expected a sequence at line 1 column 26");
  EXPECT_EQ(rescue::read_inventory(R"({"items":[{"media_key":"a","seq":-2}]})").error(),
            "invalid value: integer `-2`, expected u32 at line 1 column 35");
}

}  // namespace
