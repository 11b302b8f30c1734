// Both wire forms of a listing, byte for byte: the page's decoders and the suites read
// these exact texts, so a change to how a row is written must leave every byte as it is.
// Small listings are pinned as their full text; large ones (laid out by several threads)
// by their length and a 64-bit FNV-1a digest, for owned and borrowed rows alike.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fs/listing.hpp"
#include "fs/listing_columns.hpp"

namespace {

// Largest size and time a row can hold; the "big" case pins it as 18446744073709551615 in the
// object form and in the columns' arrays.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Pinned as 9007199254740992, and k2p53 + 1 as 9007199254740993, so both forms must write these
// integers exactly; passed through a double, the two would come out equal.
constexpr std::uint64_t k2p53 = std::uint64_t{1} << 53;

// Builds an owned file row in which only hidden is derived, from the name; ext is whatever the
// caller passes, so "jpg" and "long" in the cases are not taken from the names.
fs::Entry file(std::string name, std::string ext, std::uint64_t size, std::uint64_t mtime_ms) {
  fs::Entry e;
  // Read before the name is moved into the entry; after the move the local string is moved-from
  // and would no longer hold the name.
  e.hidden = fs::is_hidden_name(name);
  e.name = std::move(name);
  e.ext = std::move(ext);
  e.size = size;
  e.mtime_ms = mtime_ms;
  return e;
}

// A folder row is a file row with an empty ext, size 0 and is_dir set, which is how the pinned
// texts show "docs", ".git" and "z".
fs::Entry folder(std::string name, std::uint64_t mtime_ms) {
  fs::Entry e = file(std::move(name), "", 0, mtime_ms);
  e.is_dir = true;
  return e;
}

// Wraps rows in the frame every case shares. Path and parent hold a raw \xff byte, so each pinned
// text also fixes how that byte is written, and total_bytes stays at its default, pinned as null.
fs::Listing listing(std::vector<fs::Entry> entries) {
  fs::Listing l;
  l.path = "/t\xff/d";
  l.parent = "/t\xff";
  l.walk_ms = 3;
  l.free_bytes = 10;
  l.entries = std::move(entries);
  return l;
}

// Copies each field of the owned listing into a ListingView, so every pinned text is checked again
// through the borrowed overloads; a field added to Entry or Listing must be mirrored here or the
// borrowed check will not cover it.
fs::ListingView view_of(const fs::Listing& l) {
  fs::ListingView v;
  v.path = l.path;
  v.parent = l.parent;
  v.walk_ms = l.walk_ms;
  v.free_bytes = l.free_bytes;
  v.total_bytes = l.total_bytes;
  for (const fs::Entry& e : l.entries) {
    // Rows keep the listing's order because the columns form is positional: its "exact_names"
    // object is keyed by row index, "5" and "7" in the odd-names case.
    fs::EntryView& r = v.entries.emplace_back();
    r.name = e.name;
    r.ext = e.ext;
    r.is_dir = e.is_dir;
    r.size = e.size;
    r.mtime_ms = e.mtime_ms;
    r.hidden = e.hidden;
  }
  return v;
}

template <class L>
std::string object_text(const L& l) {
  // A fresh writer on each call, so one form's text never runs into the other's; take() hands back
  // what was written.
  base::JsonWriter w;
  fs::write_json(w, l);
  return w.take();
}

template <class L>
std::string columns_text(const L& l) {
  base::JsonWriter w;
  fs::write_columns(w, l);
  return w.take();
}

// 64-bit FNV-1a starts from the offset basis and, for each byte, xors it in and multiplies by the
// FNV prime, wrapping modulo 2^64. The result is the text's length, a colon and the hash in
// decimal, as in "712352:16979274697092928483"; an empty text gives "0:" followed by the basis.
std::string digest(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The cast keeps bytes of 0x80 and up at 128..255; a sign-extended char would set every high bit
  // in the xor and give another digest.
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return std::to_string(text.size()) + ":" + std::to_string(h);
}

// One pinned case: a label for failure output, the owned listing, and the exact object and columns
// texts, whose views refer to string literals that live for the whole run.
struct Pinned {
  const char* label;
  fs::Listing listing;
  std::string_view object;
  std::string_view columns;
};

}  // namespace

TEST(ListingWire, BothFormsOfATableOfRowsStayAsTheyAre) {
  // 300 'n's then ".Long": a row far longer than the rest, which both forms write whole.
  const std::string long_name = std::string(300, 'n') + ".Long";
  // The cases cover several shapes. An empty listing still writes every column, empty, with count
  // 0. One case has names with quotes, backslashes, control bytes, bad bytes and non-ASCII, and
  // times that fall and reach zero. One has kMax and 2^53 values and a '/' in a name, where names,
  // size and mtime become JSON arrays. In another, steps are too large to pack: times 2^53, 0,
  // 2^53 give mtime_steps 9007199254740992, -9007199254740992, 9007199254740992. In the last, nine
  // alike rows switch ext, size and flags to their "_runs" keys.
  const Pinned cases[] = {
      {"empty", listing({}),
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"entries\":[],\"walk_ms\":3,\"free_by"
       "tes\":10,\"total_bytes\":null}",
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"walk_ms\":3,\"free_bytes\":10,\"tota"
       "l_bytes\":null,\"count\":0,\"names\":\"\",\"exts\":[],\"ext\":\"\",\"size\":\"\",\"mtime_steps\":\""
       "\",\"flags\":\"\"}"},
      {"odd names, decreasing and zero times",
       listing({
           file("a.txt", "txt", 12, 1700000000123),
           folder("docs", 0),
           file(".profile", "", 1, 1600000000000),
           file("say \"hi\"\\x.c", "c", 4096, 1700000000000),
           file("caf\xC3\xA9 \xE2\x98\x95.JPG", "jpg", 5, 2),
           file("bad\xff\xfe.bin", "bin", 6, 1),
           file("tab\there\x01", "", 7, 0),
           file("priv\xEF\x9E\x80.u", "u", 8, 9),
           file(long_name, "long", 9, 1700000000000),
           folder(".git", 1700000000001),
       }),
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"entries\":[{\"name\":\"a.txt\",\"ext"
       "\":\"txt\",\"is_dir\":false,\"size\":12,\"mtime_ms\":1700000000123,\"hidden\":false},{\"name\":\"do"
       "cs\",\"ext\":\"\",\"is_dir\":true,\"size\":0,\"mtime_ms\":0,\"hidden\":false},{\"name\":\".profile"
       "\",\"ext\":\"\",\"is_dir\":false,\"size\":1,\"mtime_ms\":1600000000000,\"hidden\":true},{\"name\":"
       "\"say \\\"hi\\\"\\\\x.c\",\"ext\":\"c\",\"is_dir\":false,\"size\":4096,\"mtime_ms\":1700000000000,"
       "\"hidden\":false},{\"name\":\"caf\xC3\xA9 \xE2\x98\x95.JPG\",\"ext\":\"jpg\",\"is_dir\":false,\"siz"
       "e\":5,\"mtime_ms\":2,\"hidden\":false},{\"name\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD.bin\",\"ext\":\"bin"
       "\",\"is_dir\":false,\"size\":6,\"mtime_ms\":1,\"hidden\":false,\"exact_name\":\"bad\xEF\x9F\xBF\xEF"
       "\x9F\xBE.bin\"},{\"name\":\"tab\\there\\u0001\",\"ext\":\"\",\"is_dir\":false,\"size\":7,\"mtime_ms"
       "\":0,\"hidden\":false},{\"name\":\"priv\xEF\x9E\x80.u\",\"ext\":\"u\",\"is_dir\":false,\"size\":8,"
       "\"mtime_ms\":9,\"hidden\":false,\"exact_name\":\"priv\xEF\x9F\xAF\xEF\x9E\x9E\xEF\x9E\x80.u\"},{\"n"
       "ame\":\"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnn.Long\",\"ext\":\"long\",\"is_dir\":false,\"size\":9,\"mtime_ms\":1700000000000,\"hidden"
       "\":false},{\"name\":\".git\",\"ext\":\"\",\"is_dir\":true,\"size\":0,\"mtime_ms\":1700000000001,\"h"
       "idden\":true}],\"walk_ms\":3,\"free_bytes\":10,\"total_bytes\":null}",
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"walk_ms\":3,\"free_bytes\":10,\"tota"
       "l_bytes\":null,\"count\":10,\"names\":\"a.txt/docs/.profile/say \\\"hi\\\"\\\\x.c/caf\xC3\xA9 \xE2"
       "\x98\x95.JPG/bad\xEF\xBF\xBD\xEF\xBF\xBD.bin/tab\\there\\u0001/priv\xEF\x9E\x80.u/nnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.Long/.git\","
       "\"exact_names\":{\"5\":\"bad\xEF\x9F\xBF\xEF\x9F\xBE.bin\",\"7\":\"priv\xEF\x9F\xAF\xEF\x9E\x9E\xEF"
       "\x9E\x80.u\"},\"exts\":[\"txt\",\"\",\"c\",\"jpg\",\"bin\",\"u\",\"long\"],\"ext\":\"<==>?@=AB=\","
       "\"size\":\"H<=a]<ABCDE<\",\"mtime_steps\":\"`_{lyrqdR`_{lyrqdQ_zadjw]]<bwekxq]<`_{lyrp|W==N`_{lyrp|"
       "J>\",\"flags\":\"<=><<<<<<?\"}"},
      {"big sizes and times, a name with a slash",
       listing({
           file("big", "", kMax, kMax),
           file("a/b", "", k2p53, k2p53 + 1),
           file("zero", "", 0, 0),
       }),
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"entries\":[{\"name\":\"big\",\"ext\""
       ":\"\",\"is_dir\":false,\"size\":18446744073709551615,\"mtime_ms\":18446744073709551615,\"hidden\":f"
       "alse},{\"name\":\"a/b\",\"ext\":\"\",\"is_dir\":false,\"size\":9007199254740992,\"mtime_ms\":900719"
       "9254740993,\"hidden\":false},{\"name\":\"zero\",\"ext\":\"\",\"is_dir\":false,\"size\":0,\"mtime_ms"
       "\":0,\"hidden\":false}],\"walk_ms\":3,\"free_bytes\":10,\"total_bytes\":null}",
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"walk_ms\":3,\"free_bytes\":10,\"tota"
       "l_bytes\":null,\"count\":3,\"names\":[\"big\",\"a/b\",\"zero\"],\"exts\":[\"\"],\"ext\":\"<<<\",\"s"
       "ize\":[18446744073709551615,9007199254740992,0],\"mtime\":[18446744073709551615,9007199254740993,0]"
       ",\"flags\":\"<<<\"}"},
      {"steps too long to pack",
       listing({
           file("late", "", 1, k2p53),
           file("early", "", 1, 0),
           file("late2", "", 1, k2p53),
       }),
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"entries\":[{\"name\":\"late\",\"ext"
       "\":\"\",\"is_dir\":false,\"size\":1,\"mtime_ms\":9007199254740992,\"hidden\":false},{\"name\":\"ear"
       "ly\",\"ext\":\"\",\"is_dir\":false,\"size\":1,\"mtime_ms\":0,\"hidden\":false},{\"name\":\"late2\","
       "\"ext\":\"\",\"is_dir\":false,\"size\":1,\"mtime_ms\":9007199254740992,\"hidden\":false}],\"walk_ms"
       "\":3,\"free_bytes\":10,\"total_bytes\":null}",
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"walk_ms\":3,\"free_bytes\":10,\"tota"
       "l_bytes\":null,\"count\":3,\"names\":\"late/early/late2\",\"exts\":[\"\"],\"ext\":\"<<<\",\"size\":"
       "\"===\",\"mtime_steps\":[9007199254740992,-9007199254740992,9007199254740992],\"flags\":\"<<<\"}"},
      {"runs",
       listing({
           file("r1.dat", "dat", 5, 100),
           file("r2.dat", "dat", 5, 100),
           file("r3.dat", "dat", 5, 100),
           file("r4.dat", "dat", 5, 100),
           file("r5.dat", "dat", 5, 100),
           file("r6.dat", "dat", 5, 100),
           file("r7.dat", "dat", 5, 100),
           file("r8.dat", "dat", 5, 100),
           folder("z", 100),
       }),
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"entries\":[{\"name\":\"r1.dat\",\"ex"
       "t\":\"dat\",\"is_dir\":false,\"size\":5,\"mtime_ms\":100,\"hidden\":false},{\"name\":\"r2.dat\",\"e"
       "xt\":\"dat\",\"is_dir\":false,\"size\":5,\"mtime_ms\":100,\"hidden\":false},{\"name\":\"r3.dat\",\""
       "ext\":\"dat\",\"is_dir\":false,\"size\":5,\"mtime_ms\":100,\"hidden\":false},{\"name\":\"r4.dat\","
       "\"ext\":\"dat\",\"is_dir\":false,\"size\":5,\"mtime_ms\":100,\"hidden\":false},{\"name\":\"r5.dat\""
       ",\"ext\":\"dat\",\"is_dir\":false,\"size\":5,\"mtime_ms\":100,\"hidden\":false},{\"name\":\"r6.dat"
       "\",\"ext\":\"dat\",\"is_dir\":false,\"size\":5,\"mtime_ms\":100,\"hidden\":false},{\"name\":\"r7.da"
       "t\",\"ext\":\"dat\",\"is_dir\":false,\"size\":5,\"mtime_ms\":100,\"hidden\":false},{\"name\":\"r8.d"
       "at\",\"ext\":\"dat\",\"is_dir\":false,\"size\":5,\"mtime_ms\":100,\"hidden\":false},{\"name\":\"z\""
       ",\"ext\":\"\",\"is_dir\":true,\"size\":0,\"mtime_ms\":100,\"hidden\":false}],\"walk_ms\":3,\"free_b"
       "ytes\":10,\"total_bytes\":null}",
       "{\"path\":\"/t\xEF\x9F\xBF/d\",\"parent\":\"/t\xEF\x9F\xBF\",\"walk_ms\":3,\"free_bytes\":10,\"tota"
       "l_bytes\":null,\"count\":9,\"names\":\"r1.dat/r2.dat/r3.dat/r4.dat/r5.dat/r6.dat/r7.dat/r8.dat/z\","
       "\"exts\":[\"dat\",\"\"],\"ext_runs\":\"<D==\",\"size_runs\":\"AD<=\",\"mtime_steps\":\"cD<<<<<<<<\""
       ",\"flags_runs\":\"<D==\"}"},
  };
  // Each case is checked four ways: both forms from the owned rows, then both from a view of the
  // same rows, all against the same pinned texts.
  for (const Pinned& c : cases) {
    EXPECT_EQ(object_text(c.listing), c.object) << c.label;
    EXPECT_EQ(columns_text(c.listing), c.columns) << c.label;
    // The view is built from c.listing, which the cases array keeps alive through the whole
    // iteration.
    const fs::ListingView v = view_of(c.listing);
    EXPECT_EQ(object_text(v), c.object) << c.label << " (borrowed)";
    EXPECT_EQ(columns_text(v), c.columns) << c.label << " (borrowed)";
  }
}

// Listings of 5000 and 20000 rows are too long to pin as text, so each form is pinned by its
// digest, again for owned and borrowed rows.
TEST(ListingWire, LargeListingsStayAsTheyAre) {
  struct Case {
    std::size_t count;
    std::string_view object;
    std::string_view columns;
  };
  for (const Case c : {Case{5000, "712352:16979274697092928483", "358544:4691522483305214050"},
                       Case{20000, "2869355:13719930904633714342", "1456199:10566844851687612948"}}) {
    std::vector<fs::Entry> entries;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::string n = std::to_string(i);
      // Eleven extensions in blocks of seven rows: rows 0 to 6 get "e0", rows 7 to 13 get "e1",
      // and row 77 is back at "e0".
      const std::string ext = "e" + std::to_string(i / 7 % 11);
      // Six kinds of row in turn, so every kind appears within every block of extensions.
      switch (i % 6) {
        case 0:
          // Sizes grow by 977 per row. Times stay within 100000 ms above 1600000000000 but jump
          // about, so steps go both up and down; for example, row 6 gets 1600000047514.
          entries.push_back(file("plain" + n + "." + ext, ext, i * 977, 1600000000000 + (i * 7919) % 100000));
          break;
        case 1:
          // The quotes inside each name must be escaped, and times fall by one per row of this
          // kind.
          entries.push_back(file("caf\xC3\xA9 \"" + n + "\"." + ext, ext, 7, 1600000000000 - i));
          break;
        case 2:
          // A raw \xff byte in each of these names, with time 0.
          entries.push_back(file("bad\xff" + n + "." + ext, ext, i, 0));
          break;
        case 3:
          // A leading dot, as with ".profile", which is pinned hidden; empty ext and size 0.
          entries.push_back(file("." + n, "", 0, 1));
          break;
        case 4:
          // Sizes just under kMax, beyond what a double holds exactly, on names of more than 260
          // bytes.
          entries.push_back(file(std::string(260, 'x') + n + "." + ext, ext, kMax - i, 5));
          break;
        default:
          entries.push_back(folder("d" + n, 1700000000000));
      }
    }
    // One owned listing per count and one view of it, so both texts come from the same rows.
    const fs::Listing l = listing(std::move(entries));
    const fs::ListingView v = view_of(l);
    // Digests compare as strings, so a mismatch shows the length first, telling whether bytes were
    // added or only changed.
    EXPECT_EQ(digest(object_text(l)), c.object) << c.count;
    EXPECT_EQ(digest(columns_text(l)), c.columns) << c.count;
    EXPECT_EQ(digest(object_text(v)), c.object) << c.count << " (borrowed)";
    EXPECT_EQ(digest(columns_text(v)), c.columns) << c.count << " (borrowed)";
  }
}
