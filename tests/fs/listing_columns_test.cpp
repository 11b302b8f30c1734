// The column form of a listing: the shared table of cases the page's decoder reads
// too, and a round trip of real folders through a JSON parser back to the object form.
#include "fs/listing_columns.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browse/list_dir.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

json fixture_cases() {
  const char* root = std::getenv("OVK_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/fixtures/listing_columns.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

template <class T>
std::optional<T> optional_of(const json& v) {
  return v.is_null() ? std::nullopt : std::optional<T>(v.get<T>());
}

fs::Listing listing_of(const json& full) {
  fs::Listing l;
  l.path = full["path"].get<std::string>();
  l.parent = optional_of<std::string>(full["parent"]);
  l.walk_ms = full["walk_ms"].get<std::uint64_t>();
  l.free_bytes = optional_of<std::uint64_t>(full["free_bytes"]);
  l.total_bytes = optional_of<std::uint64_t>(full["total_bytes"]);
  for (const auto& e : full["entries"]) {
    l.entries.push_back({.name = e["name"].get<std::string>(),
                         .ext = e["ext"].get<std::string>(),
                         .size = e["size"].get<std::uint64_t>(),
                         .mtime_ms = e["mtime_ms"].get<std::uint64_t>(),
                         .is_dir = e["is_dir"].get<bool>(),
                         .hidden = e["hidden"].get<bool>()});
  }
  return l;
}

// A column's numbers: a packed text read digit by digit, a JSON array as it is.
json numbers_of(const json& v) {
  if (!v.is_string()) return v;
  json out = json::array();
  std::uint64_t acc = 0;
  bool open = false;
  for (const char ch : v.get<std::string>()) {
    if (ch >= fs::kPackMore && ch < fs::kPackMore + 32) {
      acc = acc * 32 + static_cast<std::uint64_t>(ch - fs::kPackMore);
      open = true;
    } else {
      EXPECT_TRUE(ch >= fs::kPackLast && ch < fs::kPackLast + 32) << "character " << static_cast<int>(ch);
      out.push_back(acc * 32 + static_cast<std::uint64_t>(ch - fs::kPackLast));
      acc = 0;
      open = false;
    }
  }
  EXPECT_FALSE(open) << "a value without its last digit";
  return out;
}

// A column's values by entry index, from its plain form or its runs.
json column_of(const json& c, const std::string& key, std::size_t n) {
  if (!c.contains(key + "_runs")) return numbers_of(c[key]);
  EXPECT_FALSE(c.contains(key)) << key;
  json values = json::array();
  const json runs = numbers_of(c[key + "_runs"]);
  EXPECT_EQ(runs.size() % 2, 0u) << key;
  for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
    EXPECT_GE(runs[r + 1].get<std::uint64_t>(), 1u) << key;
    // Neighbouring runs hold different values: a run is as long as it can be.
    if (r > 0) {
      EXPECT_NE(runs[r], runs[r - 2]) << key;
    }
    for (std::uint64_t k = 0; k < runs[r + 1].get<std::uint64_t>(); ++k) values.push_back(runs[r]);
  }
  EXPECT_EQ(values.size(), n) << key;
  return values;
}

// The object form rebuilt from the column form, the way a reader of it would.
json full_of_columns(const json& c) {
  json entries = json::array();
  const auto n = c["count"].get<std::size_t>();
  json names = c["names"];
  if (names.is_string()) {
    const std::string all = names.get<std::string>();
    names = json::array();
    for (std::size_t from = 0; n > 0;) {
      const auto to = all.find('/', from);
      names.push_back(all.substr(from, to == std::string::npos ? std::string::npos : to - from));
      if (to == std::string::npos) break;
      from = to + 1;
    }
  }
  EXPECT_EQ(names.size(), n);
  const json flag_column = column_of(c, "flags", n);
  const json ext_column = column_of(c, "ext", n);
  const json size_column = column_of(c, "size", n);
  // Packed steps are zigzagged: 0, 1, 2, 3, ... stand for 0, -1, 1, -2, ...
  json steps = c.contains("mtime_steps") ? c["mtime_steps"] : json();
  if (steps.is_string()) {
    json plain = json::array();
    for (const auto& z : numbers_of(steps)) {
      const auto u = z.get<std::uint64_t>();
      plain.push_back(u % 2 == 0 ? static_cast<std::int64_t>(u / 2) : -static_cast<std::int64_t>(u / 2) - 1);
    }
    steps = plain;
  }
  std::int64_t mtime = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto flags = flag_column[i].get<unsigned>();
    json m;
    if (c.contains("mtime_steps")) {
      mtime += steps[i].get<std::int64_t>();
      m = static_cast<std::uint64_t>(mtime);
    } else {
      m = c["mtime"][i];
    }
    entries.push_back({{"name", names[i]},
                       {"ext", c["exts"][ext_column[i].get<std::size_t>()]},
                       {"is_dir", (flags & fs::kColumnDir) != 0},
                       {"size", size_column[i]},
                       {"mtime_ms", m},
                       {"hidden", (flags & fs::kColumnHidden) != 0}});
  }
  return {{"path", c["path"]},       {"parent", c["parent"]},         {"entries", entries},
          {"walk_ms", c["walk_ms"]}, {"free_bytes", c["free_bytes"]}, {"total_bytes", c["total_bytes"]}};
}

std::string columns_text(const fs::Listing& l) {
  base::JsonWriter w;
  fs::write_columns(w, l);
  return w.take();
}

}  // namespace

TEST(ListingColumns, WritesTheSharedCasesAndReadsBackTheObjectForm) {
  const json cases = fixture_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string label = c["label"].get<std::string>();
    const fs::Listing l = listing_of(c["full"]);
    EXPECT_EQ(json::parse(base::to_json(l)), c["full"]) << label;
    const json written = json::parse(columns_text(l));
    EXPECT_EQ(written, c["columns"]) << label;
    EXPECT_EQ(full_of_columns(written), c["full"]) << label;
  }
}

TEST(ListingColumns, ARealFolderInColumnsCarriesWhatItsObjectFormDoes) {
  TempDir t;
  write_file(t / "a.TXT", "12345");
  write_file(t / ".hidden.cfg", "x");
  write_file(t / "quote\"back\\slash", "");
  write_file(t / "Ünïcode 😀.Tar.GZ", "zz");
  write_file(t / "sub.d/inner", "i");
  write_file(t / ".git/HEAD", "h");
  for (int i = 0; i < 300; ++i) write_file(t / ("n" + std::to_string(i) + (i % 3 ? ".jpg" : ".png")), "p");
  auto listing = browse::list_dir(conn::Context{}, nullptr, nullptr, t.path());
  ASSERT_TRUE(listing.has_value()) << listing.error();
  ASSERT_EQ(listing->entries.size(), 306u);
  const std::string object_text = base::to_json(*listing);
  EXPECT_EQ(base::to_json(fs::ListingReply{*listing, false, std::nullopt}), object_text);
  const std::string columns_text = base::to_json(fs::ListingReply{*listing, true, std::nullopt});
  const json columns = json::parse(columns_text);
  EXPECT_TRUE(columns.contains("mtime_steps"));
  // Nearly all plain files: the flags travel as a few runs.
  EXPECT_TRUE(columns.contains("flags_runs"));
  EXPECT_EQ(columns["exts"].size(), 6u);  // txt, cfg, gz, jpg, png and the empty one
  EXPECT_TRUE(full_of_columns(columns) == json::parse(object_text));
  // The column text is well under half the object text.
  EXPECT_LT(columns_text.size() * 2, object_text.size());
}

TEST(ListingColumns, ErrorsAreTheObjectForm) {
  TempDir t;
  const auto full = browse::list_dir(conn::Context{}, nullptr, nullptr, t / "missing");
  const auto columns = browse::list_dir_reply(conn::Context{}, nullptr, nullptr, t / "missing", true);
  ASSERT_FALSE(full.has_value());
  ASSERT_FALSE(columns.has_value());
  EXPECT_EQ(columns.error(), full.error());
}

TEST(ListingColumns, LargeListingsLaidOutSideBySideCarryTheirObjectForm) {
  // From tens of thousands of entries on, the columns are laid out on several threads.
  // Each case holds every kind of name, runs and non-runs, and enough extensions for
  // the table's hashed side; one has a name with a slash (the names go one by one).
  struct Case {
    std::size_t count;
    bool slash;
    std::size_t exts;
  };
  for (const Case c : {Case{16384, false, 3}, Case{20001, true, 30}, Case{40000, false, 12}}) {
    fs::Listing l;
    l.path = "/big\xff";
    l.free_bytes = 1;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::string n = std::to_string(i);
      fs::Entry e;
      e.ext = "e" + std::to_string(i / 7 % c.exts);
      switch (i % 5) {
        case 0:
          e.name = "plain" + n + "." + e.ext;
          break;
        case 1:
          e.name = "caf\xC3\xA9 \"" + n + "\"." + e.ext;
          break;
        case 2:
          e.name = "bad\xff" + n + "." + e.ext;
          break;
        case 3:
          e.name = "." + n;
          e.ext.clear();
          e.hidden = true;
          break;
        default:
          e.name = "d" + n;
          e.ext.clear();
          e.is_dir = true;
      }
      if (c.slash && i == c.count / 2) e.name = "a/b" + n;
      e.size = i % 3 == 0 ? 7 : i * 977;
      e.mtime_ms = 1600000000000 + (i * 7919) % 100000;
      l.entries.push_back(std::move(e));
    }
    const std::string text = columns_text(l);
    // Rows that borrow their texts give the same columns, byte for byte.
    fs::ListingView view{l.path, l.parent, {}, l.walk_ms, l.free_bytes, l.total_bytes, nullptr};
    for (const fs::Entry& e : l.entries)
      view.entries.push_back({e.name, e.ext, e.size, e.mtime_ms, e.is_dir, e.hidden});
    base::JsonWriter view_writer;
    fs::write_columns(view_writer, view);
    EXPECT_TRUE(view_writer.text() == text)
        << c.count << " borrowed entries: first difference at byte "
        << std::ranges::mismatch(view_writer.text(), text).in1 - view_writer.text().begin();
    const json columns = json::parse(text);
    EXPECT_EQ(columns["names"].is_string(), !c.slash) << c.count;
    EXPECT_EQ(columns["exts"].size(), c.exts + 1) << c.count;
    // The rebuilt entries carry no exact forms: those travel by index in "exact_names".
    json full = json::parse(base::to_json(l));
    json exact = json::object();
    for (std::size_t i = 0; i < c.count; ++i) {
      json& e = full["entries"][i];
      if (!e.contains("exact_name")) continue;
      exact[std::to_string(i)] = e["exact_name"];
      e.erase("exact_name");
    }
    EXPECT_EQ(exact.size(), (c.count + 2) / 5) << c.count;  // the "bad" names
    EXPECT_TRUE(columns["exact_names"] == exact) << c.count;
    EXPECT_TRUE(full_of_columns(columns) == full) << c.count;
  }
}
