// The first screen of real folders made by each test, against the full listing of the
// same folder.
#include "browse/list_first_screen.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fs/list_local.hpp"
#include "fs/listing_columns.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Punctuation, the digits, then the letters with their capitals sharing a rank.
std::vector<std::int64_t> plain_ranks() {
  // One rank per ASCII code, starting at -1 for unranked. The 33 punctuation marks take ranks 0 to
  // 32 in the order of the string, every digit shares 33, and the letters take 34 to 59. Each
  // lowercase letter and its capital, 32 codes below it, get the same rank, so 'a' and 'A' are
  // both 34.
  std::vector<std::int64_t> r(128, -1);
  std::int64_t next = 0;
  for (const char c : std::string(" _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$")) r[static_cast<unsigned char>(c)] = next++;
  for (char c = '0'; c <= '9'; ++c) r[static_cast<unsigned char>(c)] = next;
  ++next;
  for (char c = 'a'; c <= 'z'; ++c, ++next)
    r[static_cast<unsigned char>(c)] = r[static_cast<unsigned char>(c - 32)] = next;
  return r;
}

// What one call asks for. Rows defaults to 1024, the largest count the call accepts, so a folder
// of a few entries fits whole. The ranks default to the plain table.
struct Ask {
  std::uint64_t rows = 1024;
  std::uint64_t min_count = 0;
  bool show_hidden = false;
  bool dirs_first = false;
  bool by_ext = false;
  bool folders_desc = false;
  bool files_desc = false;
  std::vector<std::int64_t> ranks = plain_ranks();
  std::optional<std::uint64_t> min_status_ms = std::nullopt;
};

// Passes the fields on in the order that list_first_screen takes them, so each test case names
// only the fields it changes.
Result<fs::FirstScreen> first_screen(const std::string& path, const Ask& a) {
  return browse::list_first_screen(path, a.rows, a.min_count, a.ranks, a.show_hidden, a.dirs_first, a.by_ext,
                                   a.folders_desc, a.files_desc, a.min_status_ms);
}

std::vector<std::string> names_of(const std::vector<fs::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// A folder of files, sub-folders, a link to a folder, a hidden file: eight entries.
void make_folder(const TempDir& t) {
  write_file(t / "d/b.txt", "abc");
  write_file(t / "d/A.jpg", "12345");
  write_file(t / "d/c10.txt", "");
  write_file(t / "d/c9.txt", "9");
  write_file(t / "d/.hid", "h");
  ASSERT_EQ(::mkdir((t / "d/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t / "d/Zdir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("sub", (t / "d/link").c_str()), 0);
}

}  // namespace

TEST(ListFirstScreen, CandidatesAreTheFullListingsEntriesInItsOrder) {
  TempDir t;
  make_folder(t);
  const auto full = fs::list_local(t / "d");
  ASSERT_TRUE(full.has_value()) << full.error();
  ASSERT_EQ(full->entries.size(), 8u);

  for (const bool show_hidden : {false, true}) {
    // The trailing slash checks that the path and parent still come out as the full listing
    // reports them.
    const auto f = first_screen(t / "d/", {.show_hidden = show_hidden, .dirs_first = true, .by_ext = true});
    ASSERT_TRUE(f.has_value()) << f.error();
    ASSERT_TRUE(f->listing.has_value());
    EXPECT_EQ(f->read, 8u);
    // The full listing reads eight entries; .hid is only shown when hidden entries are.
    EXPECT_EQ(f->shown, show_hidden ? 8u : 7u);
    EXPECT_EQ(f->listing->path, full->path);
    EXPECT_EQ(f->listing->parent, full->parent);
    // Every shown entry fits in rows of 1024: all of them, as the full listing has them.
    std::vector<fs::Entry> want;
    for (const auto& e : full->entries) {
      if (show_hidden || !e.hidden) want.push_back(e);
    }
    // Names are compared first, so an order mismatch is reported before any field-by-field
    // difference.
    ASSERT_EQ(names_of(f->listing->entries), names_of(want));
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& got = f->listing->entries[i];
      EXPECT_EQ(got.ext, want[i].ext) << got.name;
      EXPECT_EQ(got.is_dir, want[i].is_dir) << got.name;
      EXPECT_EQ(got.size, want[i].size) << got.name;
      EXPECT_EQ(got.mtime_ms, want[i].mtime_ms) << got.name;
      EXPECT_EQ(got.hidden, want[i].hidden) << got.name;
    }
  }
}

// With one row per group, each group gives its first entry by rank. The groups here are the
// folders, .txt, .jpg and the entries without an extension.
TEST(ListFirstScreen, OneRowPerGroupPicksEachGroupsFirst) {
  TempDir t;
  make_folder(t);
  // The link is no folder: with the folders apart it stands among the files, in the
  // group without an extension.
  const struct {
    const char* label;
    Ask ask;
    std::set<std::string> want;
  } cases[] = {
      {"folders apart, by extension",
       {.rows = 1, .dirs_first = true, .by_ext = true},
       {"sub", "b.txt", "A.jpg", "link"}},
      {"folders apart descending",
       {.rows = 1, .dirs_first = true, .by_ext = true, .folders_desc = true},
       {"Zdir", "b.txt", "A.jpg", "link"}},
      {"files descending",
       {.rows = 1, .dirs_first = true, .by_ext = true, .files_desc = true},
       {"sub", "c10.txt", "A.jpg", "link"}},
      {"by name, folders apart", {.rows = 2, .dirs_first = true}, {"sub", "Zdir", "A.jpg", "b.txt"}},
      {"by name, all together", {.rows = 2}, {"A.jpg", "b.txt"}},
      {"by extension, folders among the others", {.rows = 1, .by_ext = true}, {"link", "b.txt", "A.jpg"}},
      {"hidden shown", {.rows = 1, .show_hidden = true}, {".hid"}},
  };
  // Sets are compared because only which entries fill the screen is checked, not their order.
  for (const auto& c : cases) {
    const auto f = first_screen(t / "d", c.ask);
    ASSERT_TRUE(f.has_value()) << c.label << ": " << f.error();
    ASSERT_TRUE(f->listing.has_value()) << c.label;
    const auto names = names_of(f->listing->entries);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.want) << c.label;
  }
}

// In every case the call succeeds; only whether it gives a listing changes. Where it gives none,
// the reply is just {"first":false}.
TEST(ListFirstScreen, AnswersNoneWhereTheNamesCannotDecideIt) {
  TempDir t;
  make_folder(t);
  write_file(t / "odd/plain.txt", "");
  // The bytes form one name whose last letter lies past ASCII, so the plain rank table has no rank
  // for it.
  write_file(t / "odd/caf\xc3\xa9.txt", "");
  write_file(t / "hidden_odd/plain.txt", "");
  write_file(t / "hidden_odd/.caf\xc3\xa9", "");
  const struct {
    const char* label;
    std::string path;
    Ask ask;
    bool first;
  } cases[] = {
      {"as many entries as asked for", t / "d", {.min_count = 8}, true},
      {"fewer entries than asked for", t / "d", {.min_count = 9}, false},
      // Eight status reads on a local disk are over in far less than a minute.
      {"status reads over sooner than asked", t / "d", {.min_count = 8, .min_status_ms = 60'000}, false},
      {"a name past ASCII", t / "odd", {}, false},
      {"such a name hidden", t / "hidden_odd", {}, true},
      {"such a name hidden and shown", t / "hidden_odd", {.show_hidden = true}, false},
      {"the photo library", "photos://", {}, false},
      {"a connection's folder", "ovk://conn1/home", {}, false},
      {"inside an archive", t / "d/a.zip!/inner", {}, false},
  };
  for (const auto& c : cases) {
    const auto f = first_screen(c.path, c.ask);
    ASSERT_TRUE(f.has_value()) << c.label << ": " << f.error();
    EXPECT_EQ(f->listing.has_value(), c.first) << c.label;
    if (!c.first) {
      EXPECT_EQ(base::to_json(*f), R"({"first":false})") << c.label;
    }
  }
}

// Each case must fail with exactly the given message. A missing folder gives the system error text
// with its number.
TEST(ListFirstScreen, RefusesWhatIsNoAsk) {
  TempDir t;
  make_folder(t);
  // One entry short, 127 ranks: the table no longer covers every ASCII code.
  auto short_table = plain_ranks();
  short_table.pop_back();
  auto unranked = plain_ranks();
  // A letter set back to -1 makes the table invalid, even though the control codes stay at -1 in
  // the valid table.
  unranked['k'] = -1;
  const struct {
    const char* label;
    std::string path;
    Ask ask;
    std::string error;
  } cases[] = {
      {"a short rank table", t / "d", {.ranks = short_table}, "list_first_screen: bad rank table"},
      {"a letter without a rank", t / "d", {.ranks = unranked}, "list_first_screen: bad rank table"},
      {"a bad table for another place", "photos://", {.ranks = unranked}, "list_first_screen: bad rank table"},
      {"no rows", t / "d", {.rows = 0}, "list_first_screen: rows must be 1 to 1024"},
      {"too many rows", t / "d", {.rows = 1025}, "list_first_screen: rows must be 1 to 1024"},
      {"a missing folder", t / "missing", {}, t / "missing" + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto f = first_screen(c.path, c.ask);
    ASSERT_FALSE(f.has_value()) << c.label;
    EXPECT_EQ(f.error(), c.error) << c.label;
  }
}

// With one row per group the listing has four entries (sub, b.txt, A.jpg, link), while read and
// shown still count the whole folder.
TEST(ListFirstScreen, ItsReplyIsTheColumnsFormWithItsCounts) {
  TempDir t;
  make_folder(t);
  const auto f = first_screen(t / "d", {.rows = 1, .dirs_first = true, .by_ext = true});
  ASSERT_TRUE(f.has_value()) << f.error();
  ASSERT_TRUE(f->listing.has_value());
  json reply = json::parse(base::to_json(*f));
  EXPECT_EQ(reply["first"], true);
  EXPECT_EQ(reply["read"], 8);
  EXPECT_EQ(reply["shown"], 7);
  EXPECT_EQ(reply["count"], 4);
  // Once the three first-screen keys are removed, the rest must equal what write_columns makes of
  // the listing alone.
  for (const char* key : {"first", "read", "shown"}) reply.erase(key);
  base::JsonWriter w;
  fs::write_columns(w, *f->listing);
  EXPECT_EQ(reply, json::parse(w.take()));
}
