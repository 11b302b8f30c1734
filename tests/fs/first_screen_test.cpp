// The name order and the pick of a first screen's candidates, as logic over names: the
// pick against a brute force that sorts every group in full.
#include "fs/first_screen.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fs/listing.hpp"

namespace {

// Ranks for the printable characters from classes of equal rank, in the given order;
// every other code -1.
std::vector<std::int64_t> ranks_of(const std::vector<std::string>& classes) {
  // Every code starts unranked, one slot per code. Indices go through unsigned char so a byte
  // cannot index negatively, and a character listed in two classes keeps the later rank.
  std::vector<std::int64_t> r(fs::NameOrder::kCodes, -1);
  for (std::size_t k = 0; k < classes.size(); ++k) {
    for (const char c : classes[k]) r[static_cast<unsigned char>(c)] = static_cast<std::int64_t>(k);
  }
  return r;
}

// A root-like order: punctuation, the digits, then the letters with their capitals.
std::vector<std::string> plain_classes() {
  std::vector<std::string> classes;
  // Each punctuation mark is a class of its own, ranked in the order of this string, so the space
  // sorts first and '_' comes before '-'.
  for (const char c : std::string(" _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$")) classes.emplace_back(1, c);
  classes.emplace_back("0123456789");
  // c - 32 is the ASCII capital, so each letter ties with its capital: "File1" and "file01"
  // compare equal.
  for (char c = 'a'; c <= 'z'; ++c) classes.push_back(std::string{c, static_cast<char>(c - 32)});
  return classes;
}

// The name is a view, so the strings it points into must stay alive and unmoved while the entry is
// in use.
struct NamedEntry {
  std::string_view name;
  bool is_dir = false;
};

struct Pick {
  std::vector<std::uint32_t> candidates;  // positions in the read order, ascending
  std::uint64_t shown = 0;                // entries shown under show_hidden
};

// The picker over entries already read; nullopt when the pick has no result.
std::optional<Pick> pick_of(const fs::NameOrder& order, const fs::FirstScreenAsk& ask,
                            const std::vector<NamedEntry>& entries) {
  fs::FirstScreenPicker picker(order, ask);
  for (const NamedEntry& e : entries) {
    // A leading dot is what marks an entry hidden here. The first false from add ends the pick
    // with no result.
    if (!picker.add(e.name, e.is_dir, e.name.starts_with('.'))) return std::nullopt;
  }
  Pick out;
  out.shown = picker.shown();
  // Only each candidate's read position is kept, so results compare as sets of indices.
  for (const auto& c : picker.take()) out.candidates.push_back(c.position);
  return out;
}

fs::NameOrder order_of(const std::vector<std::int64_t>& ranks) {
  const auto o = fs::NameOrder::from_ranks(ranks);
  EXPECT_TRUE(o.has_value());
  // A rejected table records a failure but falls back to the plain one, so the test can go on.
  return o.value_or(*fs::NameOrder::from_ranks(ranks_of(plain_classes())));
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(NameOrder, ComparesCharactersByRankAndDigitRunsByValue) {
  const fs::NameOrder order = order_of(ranks_of(plain_classes()));
  const struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"file2", "file10", -1},  {"file01", "file1", 0}, {"a007", "a7", 0},
      {"a0", "a000", 0},        {"0010", "9", 1},       {"10", "9", 1},
      {"1.5", "1.10", -1},      {"a1b", "a01c", -1},    {"File1", "file01", 0},
      {"abc", "abcd", -1},      {"", "a", -1},          {"", "", 0},
      {"x-1", "x_1", 1},        {"1a", "a1", -1},       {"a1", "ab", -1},
      {"a 1", "a1", -1},        {"B", "a", 1},          {"Zeta", "alpha", 1},
      {"v1.2.10", "v1.2.9", 1}, {"00", "0", 0},         {"a00b", "a0c", -1},
      {"x9y", "x10", -1},       {"12a", "12", 1},       {"~", "$", -1},
  };
  // The cases cover digit runs compared by value ("x9y" before "x10") and leading zeros that leave
  // a tie ("00" equals "0"). They also cover class order (space before digits before letters, '~'
  // before '$') and a prefix sorting before the longer name.
  for (const auto& c : cases) {
    EXPECT_EQ(sign(order.compare(c.a, c.b)), c.want) << c.a << " vs " << c.b;
    // Swapping the pair must flip the sign, which checks that the order is antisymmetric.
    EXPECT_EQ(sign(order.compare(c.b, c.a)), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(NameOrder, TakesOnlyATableOfEveryPrintableCodeWithOneDigitRank) {
  const auto good = ranks_of(plain_classes());
  auto shorter = good;
  shorter.pop_back();
  auto longer = good;
  longer.push_back(0);
  auto unranked = good;
  unranked['q'] = -1;
  auto space_unranked = good;
  space_unranked[' '] = -1;
  auto tilde_unranked = good;
  tilde_unranked['~'] = -5;
  auto split_digits = good;
  split_digits['7'] += 1;
  auto too_large = good;
  too_large['a'] = std::int64_t{1} << 31;
  auto controls_ranked = good;
  controls_ranked[0] = 3;
  controls_ranked[0x7F] = 1000;
  const struct {
    const char* label;
    std::vector<std::int64_t> ranks;
    bool ok;
  } cases[] = {
      {"the plain table", good, true},
      {"127 ranks", shorter, false},
      {"129 ranks", longer, false},
      {"no ranks", {}, false},
      {"a letter unranked", unranked, false},
      {"the space unranked", space_unranked, false},
      {"the last printable unranked", tilde_unranked, false},
      {"digits of two ranks", split_digits, false},
      {"a rank past 32 bits", too_large, false},
      {"control codes ranked", controls_ranked, true},
  };
  // A table is refused for a wrong length, a negative rank on any printable code, digits split
  // over two ranks or a rank of 2^31. Ranks on control codes do not stop a table.
  for (const auto& c : cases) EXPECT_EQ(fs::NameOrder::from_ranks(c.ranks).has_value(), c.ok) << c.label;
}

TEST(FirstScreen, AnOrderWhereAPunctuationRanksWithTheDigitsDecidesNothing) {
  auto classes = plain_classes();
  const auto digits = std::ranges::find(classes, std::string("0123456789"));
  ASSERT_NE(digits, classes.end());
  *digits += "X";
  *std::ranges::find(classes, std::string("xX")) = "x";
  // 'X' now ties with the digits while 'x' stands alone. Such a table is accepted but reports
  // itself inconsistent.
  const auto order = fs::NameOrder::from_ranks(ranks_of(classes));
  ASSERT_TRUE(order.has_value());
  EXPECT_FALSE(order->is_consistent());
  const std::vector<NamedEntry> entries = {{"X5", false}, {"1X", false}, {"12", false}};
  // With that table, even a one-row pick over three names returns no result.
  EXPECT_FALSE(pick_of(*order, {.rows = 1}, entries).has_value());
  EXPECT_TRUE(fs::NameOrder::from_ranks(ranks_of(plain_classes()))->is_consistent());
}

namespace {

// Random names meant to meet every rule of the order: digit runs with leading zeros,
// capitals, names equal under the table, dots (hidden names, extensions of any case).
std::string random_name(std::mt19937& rng) {
  static const std::vector<std::string> stems = {"file", "File", "FILE", "a", "B", "img_", "img-", "x y", "~z", "Q"};
  static const std::vector<std::string> exts = {"",      "",        ".txt", ".TXT", ".Txt", ".jpg",
                                                ".jpeg", ".tar.gz", ".",    ".7z",  ".a1",  ".JPG"};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::string n;
  // About one name in six starts with a dot and so is hidden.
  if (pick(6) == 0) n += '.';
  n += stems[pick(stems.size())];
  // Each name gets zero to two digit runs, each with up to two leading zeros. A run sometimes
  // follows a dash and is sometimes followed by a letter a to c or A to C.
  for (std::size_t parts = pick(3); parts > 0; --parts) {
    std::string run(pick(3), '0');
    run += std::to_string(pick(25));
    n += pick(3) == 0 ? std::string("-") + run : run;
    if (pick(2) == 0) n += static_cast<char>(pick(2) == 0 ? 'a' + pick(3) : 'A' + pick(3));
  }
  n += exts[pick(exts.size())];
  return n;
}

// A table with ties beyond the letters' cases: its classes shuffled, a few punctuation
// marks merged, the digits kept a class of their own.
std::vector<std::int64_t> random_ranks(std::mt19937& rng) {
  auto classes = plain_classes();
  for (int merges = 0; merges < 4; ++merges) {
    // Indices 0 to 19 all hold single punctuation marks, since the string has 33, so merges never
    // touch the digit or letter classes. Merging an already cleared class adds nothing.
    const std::size_t a = rng() % 10;
    const std::size_t b = 10 + rng() % 10;
    classes[a] += classes[b];
    classes[b].clear();
  }
  // Emptied classes are dropped and the rest shuffled, so the ranks stay dense but come in a
  // random order.
  std::erase_if(classes, [](const std::string& c) { return c.empty(); });
  std::ranges::shuffle(classes, rng);
  return ranks_of(classes);
}

// The page's full order, group by group, sorted in full: each group's first `rows`.
std::set<std::uint32_t> brute_force(const fs::NameOrder& order, const fs::FirstScreenAsk& ask,
                                    const std::vector<NamedEntry>& entries, std::uint64_t& shown, std::size_t& groups) {
  // Files share the key "" unless grouped by extension. Folders set apart take "/", which no file
  // name can contain, so that group never merges with an extension group.
  std::map<std::string, std::vector<std::uint32_t>> by_group;  // "/" for the folders apart
  shown = 0;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // Hidden entries drop out before counting, which matches the picker's shown.
    if (!ask.show_hidden && fs::is_hidden_name(e.name)) continue;
    ++shown;
    std::string key;
    if (ask.dirs_first && e.is_dir) {
      key = "/";
    } else if (ask.by_ext && !e.is_dir) {
      key = fs::extension_of(e.name);
    }
    by_group[key].push_back(i);
  }
  groups = by_group.size();
  std::set<std::uint32_t> out;
  for (auto& [key, members] : by_group) {
    // Folders set apart use folders_desc, and every other group uses files_desc.
    const bool desc = key == "/" ? ask.folders_desc : ask.files_desc;
    std::ranges::sort(members, [&](std::uint32_t x, std::uint32_t y) {
      int c = order.compare(entries[x].name, entries[y].name);
      if (desc) c = -c;
      // Names equal under the table keep their read order even when descending, so the expected
      // set is unique. For two tying names and rows 1, the one read earlier wins.
      return c != 0 ? c < 0 : x < y;
    });
    // A group smaller than rows contributes all its members.
    for (std::size_t k = 0; k < std::min(ask.rows, members.size()); ++k) out.insert(members[k]);
  }
  return out;
}

}  // namespace

TEST(FirstScreen, PicksEachGroupsFirstRowsAsAFullSortFindsThem) {
  std::mt19937 rng(20240611);
  int picked = 0;
  for (int round = 0; round < 40; ++round) {
    // One round in four uses the plain table, and the others use a randomly merged and shuffled
    // one.
    const fs::NameOrder order = order_of(round % 4 == 0 ? ranks_of(plain_classes()) : random_ranks(rng));
    std::vector<std::string> names(static_cast<std::size_t>(1 + rng() % 90));
    for (auto& n : names) n = random_name(rng);
    std::vector<NamedEntry> entries;
    for (const auto& n : names) entries.push_back({n, rng() % 4 == 0});
    // The 32 values of bits run through every combination of the five flags after rows, with bit 0
    // setting the first.
    for (unsigned bits = 0; bits < 32; ++bits) {
      for (const std::size_t rows : {1u, 2u, 3u, 7u}) {
        const fs::FirstScreenAsk ask{
            rows, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0};
        std::uint64_t shown = 0;
        std::size_t groups = 0;
        const auto want = brute_force(order, ask, entries, shown, groups);
        const auto got = pick_of(order, ask, entries);
        const std::string label =
            "round " + std::to_string(round) + " bits " + std::to_string(bits) + " rows " + std::to_string(rows);
        ASSERT_TRUE(got.has_value()) << label;
        EXPECT_EQ(got->shown, shown) << label;
        // Candidates must come ascending and without repeats, then equal the brute force as a set.
        EXPECT_TRUE(std::ranges::is_sorted(got->candidates)) << label;
        EXPECT_EQ(std::set<std::uint32_t>(got->candidates.begin(), got->candidates.end()).size(),
                  got->candidates.size())
            << label;
        EXPECT_EQ(std::set<std::uint32_t>(got->candidates.begin(), got->candidates.end()), want) << label;
        ++picked;
      }
    }
  }
  // 40 rounds × 32 flag sets × 4 row counts = 5120, so no pick was skipped.
  EXPECT_EQ(picked, 40 * 32 * 4);
}

TEST(FirstScreen, LeavesUndecidedWhatTheTableCannotOrder) {
  const fs::NameOrder order = order_of(ranks_of(plain_classes()));
  const auto decided = [&](const fs::FirstScreenAsk& ask, const std::vector<std::string>& names,
                           const std::set<std::string>& folders = {}) {
    std::vector<NamedEntry> entries;
    for (const auto& n : names) entries.push_back({n, folders.contains(n)});
    return pick_of(order, ask, entries).has_value();
  };
  std::vector<std::string> exts64;
  // The names f.e0 to f.e63 give 64 distinct extensions.
  for (int i = 0; i < 64; ++i) exts64.push_back("f.e" + std::to_string(i));
  auto exts65 = exts64;
  exts65.push_back("f.x");
  auto exts64_and_folder = exts64;
  exts64_and_folder.push_back("sub");
  // Extensions that differ only in case are one group.
  auto exts64_in_cases = exts64;
  // G.E5 has f.e5's extension in another case, so the group count stays 64.
  exts64_in_cases.push_back("G.E5");

  const fs::FirstScreenAsk by_name{.rows = 4};
  const fs::FirstScreenAsk by_ext{.rows = 4, .by_ext = true};
  const fs::FirstScreenAsk by_ext_dirs_first{.rows = 4, .dirs_first = true, .by_ext = true};
  const fs::FirstScreenAsk hidden_shown{.rows = 4, .show_hidden = true};
  const struct {
    const char* label;
    fs::FirstScreenAsk ask;
    std::vector<std::string> names;
    std::set<std::string> folders;
    bool want;
  } cases[] = {
      {"plain names", by_name, {"a", "b"}, {}, true},
      {"a name with a byte past ASCII", by_name, {"a", "caf\xc3\xa9"}, {}, false},
      {"a name with a control byte", by_name, {"a", "tab\there"}, {}, false},
      {"a name with DEL", by_name, {"a", "x\x7f"}, {}, false},
      {"such a name hidden and not shown", by_name, {"a", ".caf\xc3\xa9"}, {}, true},
      {"such a name hidden and shown", hidden_shown, {"a", ".caf\xc3\xa9"}, {}, false},
      {"64 extensions", by_ext, exts64, {}, true},
      {"65 extensions", by_ext, exts65, {}, false},
      {"65 extensions in one order by name", by_name, exts65, {}, true},
      {"64 extensions and the folders apart", by_ext_dirs_first, exts64_and_folder, {"sub"}, false},
      {"64 extensions and a folder among them", by_ext, exts64_and_folder, {"sub"}, false},
      {"64 extensions, one in two cases", by_ext, exts64_in_cases, {}, true},
  };
  // The cases put the limit at 64 groups: a 65th, whether another extension or a group for
  // folders, leaves the pick undecided, while ordering by name keeps one group. Names with bytes
  // outside printable ASCII make the pick undecided only when they are shown.
  for (const auto& c : cases) EXPECT_EQ(decided(c.ask, c.names, c.folders), c.want) << c.label;
}
