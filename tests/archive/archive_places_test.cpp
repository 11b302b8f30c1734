// Folders inside archives: listings, sizes and slices, directly and through the commands.
#include <gtest/gtest.h>

#include "archive/archive_size.hpp"
#include "archive/archive_slice.hpp"
#include "archive/zip_writer.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "browse/archive_listing.hpp"
#include "browse/list_dir.hpp"
#include "fs/listing_columns.hpp"
#include "support/temp_dir.hpp"

using namespace testing_support;
using namespace std::string_literals;

namespace {

// One listing entry, cut down to the fields these tests compare. The defaulted operator== lets
// whole listings be compared with EXPECT_EQ, and PrintTo makes a failed comparison print each
// row's fields.
struct Row {
  std::string name, ext;
  bool is_dir;
  std::uint64_t size;
  bool hidden;
  bool operator==(const Row&) const = default;
  friend void PrintTo(const Row& r, std::ostream* os) {
    *os << "{\"" << r.name << "\", \"" << r.ext << "\", " << r.is_dir << ", " << r.size << ", " << r.hidden << "}";
  }
};

// Turns a listing into Rows. On the way it expects every archive entry to be listed with mtime_ms
// 0, and a failure names the entry.
std::vector<Row> rows(const fs::Listing& l) {
  std::vector<Row> out;
  for (const auto& e : l.entries) {
    EXPECT_EQ(e.mtime_ms, 0u) << e.name;
    out.push_back({e.name, e.ext, e.is_dir, e.size, e.hidden});
  }
  return out;
}

// A folder entry is a stored item with no data; each caller passes a name that ends in a slash.
ZipItem folder(std::string name) { return stored(std::move(name), ""); }

}  // namespace

// Folders met again and again, interleaved with others, by their own entries and by
// what lies below them, are each listed once, still in byte order, at the root and below.
TEST(ArchiveListing, InterleavedFoldersAreListedOnceEach) {
  TempDir t;
  std::vector<ZipItem> items;
  // i % 4 cycles the folder name through b, B, a and _, so each name is met three times under top/
  // and three times at the root, interleaved with the others. i % 3 == 0 adds one explicit folder
  // entry for each of the four (i = 0, 3, 6, 9 give b, _, a, B).
  for (int i = 0; i < 12; ++i) {
    const std::string f = std::string(1, "bBa_"[i % 4]);
    items.push_back(stored("top/" + f + "/x" + std::to_string(i), "1"));
    items.push_back(stored(f + "/y" + std::to_string(i), "1"));
    if (i % 3 == 0) items.push_back(folder("top/" + f + "/"));
  }
  items.push_back(stored("top/b", "file"));  // a file of a folder's name is a row of its own
  items.push_back(stored("top/a/deep/z", "1"));
  const std::string zip = write_zip(t / "i.zip", items);
  // Folders come first in byte order: B and _ sort before a, and a before b and top. Files follow
  // in archive order, so top/a lists x2, x6 and x10 (the i with i % 4 == 2) as written, not sorted
  // as text.
  const struct {
    std::string inner;
    std::vector<Row> rows;
  } cases[] = {
      {"",
       {{"B", "", true, 0, false},
        {"_", "", true, 0, false},
        {"a", "", true, 0, false},
        {"b", "", true, 0, false},
        {"top", "", true, 0, false}}},
      {"top",
       {{"B", "", true, 0, false},
        {"_", "", true, 0, false},
        {"a", "", true, 0, false},
        {"b", "", true, 0, false},
        {"b", "", false, 4, false}}},
      {"top/a",
       {{"deep", "", true, 0, false},
        {"x2", "", false, 1, false},
        {"x6", "", false, 1, false},
        {"x10", "", false, 1, false}}},
  };
  // Every case lists the same archive, so a folder that is met many times must still give one row
  // at every depth.
  for (const auto& c : cases) {
    const auto l = browse::list_archive(zip, c.inner);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(rows(*l), c.rows) << c.inner;
  }
}

TEST(ArchiveListing, FoldersInByteOrderThenFilesInArchiveOrder) {
  TempDir t;
  const std::string zip =
      write_zip(t / "a.zip", {folder("B/"), stored("a/f", "1"), stored("c.txt", "22"), folder("_z/"),
                              stored(".env", "333"), stored("Archive.TAR.GZ", "4444"), stored("notes.", "")});
  const auto l = browse::list_archive(zip, "");
  ASSERT_TRUE(l) << l.error();
  // The ext is the lowercased suffix after the last dot (Archive.TAR.GZ gives gz). A trailing dot
  // gives no ext, and a name starting with a dot is hidden and has no ext.
  EXPECT_EQ(rows(*l), (std::vector<Row>{{"B", "", true, 0, false},
                                        {"_z", "", true, 0, false},
                                        {"a", "", true, 0, false},
                                        {"c.txt", "txt", false, 2, false},
                                        {".env", "", false, 3, true},
                                        {"Archive.TAR.GZ", "gz", false, 4, false},
                                        {"notes.", "", false, 0, false}}));
  // The root's path is the zip's path followed by a bang. Its parent is the folder holding the
  // zip, and an archive reports no free or total bytes.
  EXPECT_EQ(l->path, zip + "!");
  EXPECT_EQ(l->parent, t.path());
  EXPECT_FALSE(l->free_bytes);
  EXPECT_FALSE(l->total_bytes);
}

TEST(ArchiveListing, ImplicitFoldersPathsAndParents) {
  TempDir t;
  // photos has no entry of its own and is implied only by the names below it. photos/x is written
  // both as a file and as a folder entry.
  const std::string zip = write_zip(t / "p.zip", {stored("photos/2021/a.jpg", "jpegdata"), folder("photos/2021/"),
                                                  stored("photos/x", "x"), folder("photos/x/")});
  struct Case {
    std::string inner, path;
    std::optional<std::string> parent;
    std::vector<Row> rows;
  };
  // Each parent is one level up inside the archive, and the root's parent leaves the archive for
  // the folder holding the zip.
  const std::vector<Case> cases = {
      {"", zip + "!", t.path(), {{"photos", "", true, 0, false}}},
      // A name used by a file and by a folder is listed once as each.
      {"photos",
       zip + "!/photos",
       zip + "!",
       {{"2021", "", true, 0, false}, {"x", "", true, 0, false}, {"x", "", false, 1, false}}},
      {"photos/2021", zip + "!/photos/2021", zip + "!/photos", {{"a.jpg", "jpg", false, 8, false}}},
  };
  for (const auto& c : cases) {
    const auto l = browse::list_archive(zip, c.inner);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(l->path, c.path);
    EXPECT_EQ(l->parent, c.parent) << c.inner;
    EXPECT_EQ(rows(*l), c.rows) << c.inner;
  }
}

TEST(ArchiveListing, AFolderThatIsNotThereIsNotFound) {
  TempDir t;
  const std::string zip = write_zip(t / "q.zip", {stored("d/x.txt", "x"), folder("e/"), stored("f.txt", "f")});
  const struct {
    std::string path;
    std::string error;  // empty: listed
  } cases[] = {
      {zip + "!", ""},
      {zip + "!/d", ""},
      {zip + "!/e", ""},  // by its own entry alone
      {zip + "!/nowhere", "Not found in archive: nowhere"},
      {zip + "!/d!/x", "Not found in archive: d!/x"},
      {zip + "!/../../../etc", "Not found in archive: ../../../etc"},
      {zip + "!/d/x.txt", "Not found in archive: d/x.txt"},  // a file is no folder
      {zip + "!/f.txt", "Not found in archive: f.txt"},
      {zip + "!/d/", ""},
  };
  // These paths go through list_dir, which splits them at the bang. The error quotes the inner
  // path as given, so ../../../etc is reported and not resolved, and a trailing slash on d still
  // lists it. Each refusal is checked again through list_dir_reply, which must give the same
  // message.
  for (const auto& c : cases) {
    const auto l = browse::list_dir(conn::Context{}, nullptr, nullptr, c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(l) << c.path << ": " << l.error();
    } else {
      ASSERT_FALSE(l) << c.path;
      EXPECT_EQ(l.error(), c.error) << c.path;
      const auto reply = browse::list_dir_reply(conn::Context{}, nullptr, nullptr, c.path, false);
      ASSERT_FALSE(reply) << c.path;
      EXPECT_EQ(reply.error(), c.error) << c.path;
    }
  }
}

// One rule for every name, whichever field gave it: an entry whose name would land
// anywhere but where it is listed is not listed at all, nor does it bring a folder in.
TEST(ArchiveListing, UnsafeNamesAreNotListed) {
  TempDir t;
  // The s suffix makes this a std::string of its full length, NUL bytes included, rather than a
  // string cut at the first NUL.
  const std::string nul_dots = "top/..\0/..\0/..\0/victim.txt"s;
  ZipItem field = stored("top/innocent.txt", "u");
  // An extra field in the central directory gives this entry a second name. The entry must be
  // refused because that name escapes, even though its plain name looks harmless.
  field.central_extra = unicode_path_field(field.name, nul_dots);
  ZipItem dots_field = stored("top/other.txt", "v");
  dots_field.central_extra = unicode_path_field(dots_field.name, "top/../../w.txt");
  // Bit 11 of the general purpose flags marks the entry's name as UTF-8 in the Zip format.
  ZipItem flagged = stored("top/..\0/f\xC3\xA9"s, "f");
  flagged.flags = 1u << 11;
  const std::string zip =
      write_zip(t / "evil.zip", {field, dots_field, flagged, stored("top/..\0/s.txt"s, "s"), stored("/etc/x", "x"),
                                 stored("top/..\\..\\y", "y"), stored("top//z", "z"), stored("top/C:/c", "c"),
                                 stored("top/\x81/../h", "h"), stored("top/ok.txt", "ok"), stored("a\\b.txt", "bb")});
  // Only top/ok.txt and a\b.txt are listed. The absolute, backslash-climbing, empty-segment,
  // drive-like and dot-dot names are all dropped, and none of them adds a folder, so the root
  // shows only a and top.
  const struct {
    std::string inner;
    std::vector<Row> rows;
  } cases[] = {
      {"", {{"a", "", true, 0, false}, {"top", "", true, 0, false}}},
      {"top", {{"ok.txt", "txt", false, 2, false}}},
      {"a", {{"b.txt", "txt", false, 2, false}}},  // a backslash is a separator
  };
  for (const auto& c : cases) {
    const auto l = browse::list_archive(zip, c.inner);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(rows(*l), c.rows) << c.inner;
  }
  // The refused names cannot be opened as folders either.
  for (const std::string& inner : {"top/..\0"s, std::string(".."), std::string("top/.."), std::string("top/C:")}) {
    const auto l = browse::list_archive(zip, inner);
    EXPECT_FALSE(l) << testing::PrintToString(inner);
  }
  // The size walk counts only what is listed: ok.txt, one file of 2 bytes.
  const auto size = archive::archive_dir_size(zip, "top");
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->files, 1u);
  EXPECT_EQ(size->bytes, 2u);
  // Slices refuse the escaping names, and also the harmless plain name of the entry whose extra
  // field escapes. Each gets the same not-found message.
  for (const std::string& inner : {nul_dots, std::string("top/innocent.txt"), std::string("top/../../w.txt")}) {
    const auto got = archive::read_archive_slice(zip, inner, 0, 10);
    ASSERT_FALSE(got) << inner;
    EXPECT_EQ(got.error(), inner + ": specified file not found in archive");
  }
}

TEST(ArchiveListing, DotSegmentsAreTheFolderTheyStandIn) {
  // "./z" is z, "e/./y" is e/y and "d/." the folder d: never a row named ".", and each
  // opens by the name it is listed by.
  TempDir t;
  // d/. carries data but is read as the folder d, so it adds no file. The entries . and ./ stand
  // for the root and add nothing.
  const std::string zip = write_zip(t / "dot.zip", {stored("d/.", "evil"), stored("d/x.txt", "x"), stored(".", "e"),
                                                    stored("./z", "zz"), stored("e/./y", "yyy"), stored("./", "")});
  const struct {
    std::string inner;
    std::vector<Row> rows;
  } cases[] = {
      {"", {{"d", "", true, 0, false}, {"e", "", true, 0, false}, {"z", "", false, 2, false}}},
      {"d", {{"x.txt", "txt", false, 1, false}}},
      {"e", {{"y", "", false, 3, false}}},
  };
  for (const auto& c : cases) {
    const auto l = browse::list_archive(zip, c.inner);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(rows(*l), c.rows) << c.inner;
  }
  EXPECT_EQ(archive::read_archive_slice(zip, "e/y", 0, 10).value_or("?"), "yyy");
  EXPECT_EQ(archive::read_archive_slice(zip, "z", 0, 10).value_or("?"), "zz");
  // A dot on its own is refused as a folder name.
  EXPECT_FALSE(browse::list_archive(zip, "."));
}

TEST(ArchiveListing, AnArchiveWhoseNameHoldsABangOpens) {
  TempDir t;
  ::mkdir((t / "Hi!").c_str(), 0755);
  for (const std::string& zip : {t / "x!y.zip", t / "Hi!/a.zip", t / "a.zip!b.zip"}) {
    write_zip(zip, {stored("d/f.txt", "f")});
    const auto l = browse::list_dir(conn::Context{}, nullptr, nullptr, zip + "!/d");
    ASSERT_TRUE(l) << zip << ": " << l.error();
    EXPECT_EQ(l->path, zip + "!/d");
    EXPECT_EQ(rows(*l), (std::vector<Row>{{"f.txt", "txt", false, 1, false}}));
    const auto root = browse::list_dir(conn::Context{}, nullptr, nullptr, zip + "!");
    ASSERT_TRUE(root) << zip << ": " << root.error();
    // The root's parent is the folder holding the zip, whatever bangs its path holds.
    EXPECT_EQ(root->parent, base::parent_of(zip));
  }
}

// The command's reply borrows its rows' names from the archive's directory: it is the
// text the rows of their own give, in both forms, for names of every kind.
TEST(ArchiveListing, BorrowedRowsReplyAsRowsOfTheirOwn) {
  TempDir t;
  ZipItem flagged = stored("\xC3\x9Cn\xC3\xAF.\xC3\x84\xC3\x96", "u");  // "Üni.ÄÖ", UTF-8 by flag
  flagged.flags = 1u << 11;
  ZipItem escape_char = stored("esc\xEF\x9E\x80.txt", "e");  // holds a character of the exact form's escapes
  escape_char.flags = 1u << 11;
  const std::string long_name = std::string(300, 'L') + ".Long";
  // The names cover many kinds. They include differing case, a name written twice (both rows are
  // listed), a hidden folder and a deep path. Others are a flagged UTF-8 name, an unflagged byte
  // name that the expected rows show listed in UTF-8, quote and control characters, a
  // 300-character name, and a hidden file with an ext.
  const std::string zip = write_zip(
      t / "b.zip", {stored("Photo.JPG", "1"), stored("dup.txt", "22"), stored("dup.txt", "333"),
                    stored(".up/x.txt", "4"), stored("deep/er/x", "5"), flagged,
                    stored("\x81"
                           "ber.TXT",
                           "cp437"),
                    escape_char, stored("q\"t\x01.txt", "q"), stored(long_name, "long"), stored(".hid.TAR", "h")});
  const auto owned = browse::list_archive(zip, "");
  ASSERT_TRUE(owned) << owned.error();
  EXPECT_EQ(rows(*owned), (std::vector<Row>{{".up", "", true, 0, true},
                                            {"deep", "", true, 0, false},
                                            {"Photo.JPG", "jpg", false, 1, false},
                                            {"dup.txt", "txt", false, 2, false},
                                            {"dup.txt", "txt", false, 3, false},
                                            {"\xC3\x9Cn\xC3\xAF.\xC3\x84\xC3\x96", "\xC3\xA4\xC3\xB6", false, 1, false},
                                            {"\xC3\xBC"
                                             "ber.TXT",
                                             "txt", false, 5, false},
                                            {"esc\xEF\x9E\x80.txt", "txt", false, 1, false},
                                            {"q\"t\x01.txt", "txt", false, 1, false},
                                            {long_name, "long", false, 4, false},
                                            {".hid.TAR", "tar", false, 1, true}}));
  for (const bool columns : {false, true}) {
    SCOPED_TRACE(columns ? "columns" : "objects");
    auto reply = browse::list_dir_reply(conn::Context{}, nullptr, nullptr, zip + "!", columns);
    ASSERT_TRUE(reply) << reply.error();
    // The reply is expected to hold the ListingView alternative of its listing variant, not an
    // owned listing.
    ASSERT_TRUE(std::holds_alternative<fs::ListingView>(reply->listing));
    // walk_ms is set to the owned listing's value, so that field cannot make the two JSON texts
    // differ.
    std::get<fs::ListingView>(reply->listing).walk_ms = owned->walk_ms;
    EXPECT_EQ(base::to_json(*reply), base::to_json(fs::ListingReply{*owned, columns, std::nullopt}));
  }
}

TEST(ArchiveListing, OneEncryptedEntrySpoilsEveryFolder) {
  TempDir t;
  // Bit 0 of the general purpose flags marks the entry as encrypted in the Zip format.
  ZipItem locked = stored("docs/secret.txt", "s");
  locked.flags = 1;
  const std::string zip = write_zip(t / "e.zip", {stored("other.txt", "o"), locked});
  // One encrypted entry under docs fails the root too, not only its own folder. The size walk
  // fails with the same message.
  for (const std::string inner : {"", "docs"}) {
    const auto l = browse::list_archive(zip, inner);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), "unsupported Zip archive: Password required to decrypt file");
  }
  const auto size = archive::archive_dir_size(zip, "");
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "unsupported Zip archive: Password required to decrypt file");
  // A missing archive reports the operating system's error after its path.
  const auto missing = browse::list_archive(t / "missing.zip", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), t / "missing.zip: No such file or directory (os error 2)");
}

TEST(ArchiveSize, CountsFileEntriesBelowTheFolder) {
  TempDir t;
  const std::string zip =
      write_zip(t / "s.zip", {folder("docs/"), stored("docs/a", "12345"), stored("docs/sub/b", "123"),
                              stored("docsx/a", "1234567"), stored("top", "12")});
  struct Case {
    std::string inner;
    std::uint64_t files, bytes;
  };
  // Sizes count file entries only. docs gets a and sub/b (5 + 3 = 8), but not docsx/a, which only
  // shares its prefix. The root gets all four files (5 + 3 + 7 + 2 = 17), and a missing folder
  // gives zeros rather than an error.
  for (const Case& c : std::vector<Case>{{"docs", 2, 8}, {"", 4, 17}, {"docs/sub", 1, 3}, {"none", 0, 0}}) {
    const auto s = archive::archive_dir_size(zip, c.inner);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->files, c.files) << c.inner;
    EXPECT_EQ(s->bytes, c.bytes) << c.inner;
  }
}

TEST(ArchiveSlice, ReadsFromTheDecompressedContent) {
  TempDir t;
  // 3 MiB of varied data is deflated (method 8), so every slice must come from the decompressed
  // content rather than from the stored bytes.
  const std::string big = varied_bytes(3 * 1024 * 1024, 5);
  ZipItem packed;
  packed.name = "docs/big.bin";
  packed.method = 8;
  packed.plain = big;
  packed.data = deflate_raw(big);
  const std::string zip = write_zip(t / "r.zip", {folder("docs/"), packed, stored("five", "12345")});
  struct Case {
    std::string inner;
    std::uint64_t offset, len;
    std::string expected;
  };
  // Asking for 3000000 bytes returns only the first 2097152 (2 MiB). An offset at or past the end
  // gives an empty slice, and so does a length of zero. five at offset 2 yields 345.
  const std::vector<Case> cases = {
      {"docs/big.bin", 70000, 10, big.substr(70000, 10)},
      {"docs/big.bin", 0, 3000000, big.substr(0, 2097152)},
      {"docs/big.bin", 3 * 1024 * 1024, 10, ""},
      {"five", 2, 10, "345"},
      {"five", 0, 0, ""},
      {"five", 99, 1, ""},
  };
  for (const auto& c : cases) {
    const auto got = archive::read_archive_slice(zip, c.inner, c.offset, c.len);
    ASSERT_TRUE(got) << c.inner << ": " << got.error();
    EXPECT_TRUE(*got == c.expected) << c.inner << " at " << c.offset;
  }
  // A folder, the root and a missing name are each refused as a file not found.
  for (const std::string inner : {"docs", "", "missing.txt"}) {
    const auto got = archive::read_archive_slice(zip, inner, 0, 10);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), inner + ": specified file not found in archive");
  }
}

TEST(ArchiveCommands, ListSizeAndSliceThroughTheRouter) {
  TempDir t;
  write_zip(t / "c.zip", {folder("docs/"), stored("docs/a.txt", "hello archive")});
  const std::string tool = build_path("tools/ovk-invoke");
  int status = 0;
  // The path carries backslashes, escaped twice (once for the C++ literal, once for JSON), and
  // ends with one. The reply names the folder with forward slashes and no trailing one.
  const std::string listing =
      run_capture(tool + " list_dir '{\"path\":\"" + t / "c.zip!\\\\docs\\\\" + "\"}'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("\"path\":\"" + t / "c.zip!/docs\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("{\"name\":\"a.txt\",\"ext\":\"txt\",\"is_dir\":false,\"size\":13,\"mtime_ms\":0,"
                         "\"hidden\":false}"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\"free_bytes\":null,\"total_bytes\":null"), std::string::npos) << listing;
  // The root holds one file of 13 bytes; the docs/ folder entry adds nothing to the count.
  EXPECT_EQ(run_capture(tool + " dir_size '{\"path\":\"" + t / "c.zip!" + "\"}'", &status),
            "{\"files\":1,\"bytes\":13}\n");
  // Offset 6 of hello archive skips hello and the space. A length of 100 runs past the end, so the
  // slice ends with the data.
  EXPECT_EQ(run_capture(tool + " read_slice '{\"path\":\"" + t / "c.zip!/docs/a.txt" + "\",\"offset\":6,\"len\":100}'",
                        &status),
            "archive");
  EXPECT_EQ(status, 0);
}

// A name the archive lists twice, and archives with data put before them: the listing,
// the viewer's slice and a copy out of the archive through the tool all see one entry,
// the last of its name, as extraction leaves it.
TEST(ArchiveCommands, RepeatedNamesAndPrefixedArchivesAgreeEverywhere) {
  TempDir t;
  const std::string tool = build_path("tools/ovk-invoke");
  const std::vector<ZipItem> items = {stored("dup.txt", "first"), stored("other.txt", "other"),
                                      stored("dup.txt", "second")};
  struct Case {
    std::string name;
    std::string bytes;
  };
  // A shell script followed by 3000 filler bytes is put before the zip. The archive must still be
  // found, and its entries read, with the stub in front.
  const std::string stub = "#!/bin/sh\nexit 0\n" + std::string(3000, '\x90');
  const std::vector<Case> cases = {
      {"plain", build_zip(items)},
      {"a stub before it", stub + build_zip(items)},
      {"a stub before a Zip64 archive", stub + build_zip(items, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = t / "dup.zip";
    // Every case rewrites the same path, and out is emptied so that each copy starts from an empty
    // folder.
    write_file(zip, c.bytes);
    std::filesystem::remove_all(t / "out");
    std::filesystem::create_directories(t / "out");
    int status = -1;
    const std::string listing = run_capture(tool + " list_dir '{\"path\":\"" + zip + "!\"}' 2>&1", &status);
    EXPECT_EQ(status, 0) << listing;
    // Size 6 is that of second, the last entry named dup.txt.
    EXPECT_NE(listing.find("\"name\":\"dup.txt\",\"ext\":\"txt\",\"is_dir\":false,\"size\":6"), std::string::npos)
        << listing;
    EXPECT_EQ(
        run_capture(tool + " read_slice '{\"path\":\"" + zip + "!/dup.txt\",\"offset\":0,\"len\":100}' 2>&1", &status),
        "second");
    EXPECT_EQ(run_capture(tool + " read_slice '{\"path\":\"" + zip + "!/other.txt\",\"offset\":0,\"len\":100}' 2>&1",
                          &status),
              "other");
    // Copies the repeated name through start_transfer and waits for its transfer-done event. The
    // file it writes must hold the last entry's data too.
    const std::string args = "{\"op\":\"copy\",\"sources\":[\"" + zip + "!/dup.txt\"],\"destDir\":\"" + t / "out" +
                             "\",\"decisions\":{},\"totalFiles\":1,\"totalBytes\":6}";
    const std::string copied =
        run_capture(tool + " start_transfer '" + args + "' --wait-event transfer-done --timeout 120 2>&1", &status);
    EXPECT_EQ(status, 0) << copied;
    EXPECT_NE(copied.find("\"ok\":true"), std::string::npos) << copied;
    EXPECT_EQ(read_file(t / "out/dup.txt"), "second");
  }
}

// Offsets that no prefix explains are still refused: bytes put between the directory
// and its end record move the real start away from every recorded offset.
TEST(ArchiveSlice, OffsetsNoPrefixExplainsAreRefused) {
  TempDir t;
  const std::string whole = build_zip({stored("a.txt", "alpha")});
  // The end record is the last 22 bytes (no comment).
  const std::string zip = "stub" + whole.substr(0, whole.size() - 22) + "junk" + whole.substr(whole.size() - 22);
  write_file(t / "bad.zip", zip);
  const auto got = archive::read_archive_slice(t / "bad.zip", "a.txt", 0, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), t / "bad.zip" + ": invalid Zip archive: invalid central directory");
}
