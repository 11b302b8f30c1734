// Folders inside archives: listings, sizes and slices, directly and through the commands.
#include <gtest/gtest.h>

#include "archive/archive_size.hpp"
#include "archive/archive_slice.hpp"
#include "archive/zip_writer.hpp"
#include "base/json_writer.hpp"
#include "browse/archive_listing.hpp"
#include "browse/list_dir.hpp"
#include "fs/listing_columns.hpp"
#include "support/temp_dir.hpp"

using namespace testing_support;

namespace {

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

std::vector<Row> rows(const fs::Listing& l) {
  std::vector<Row> out;
  for (const auto& e : l.entries) {
    EXPECT_EQ(e.mtime_ms, 0u) << e.name;
    out.push_back({e.name, e.ext, e.is_dir, e.size, e.hidden});
  }
  return out;
}

ZipItem folder(std::string name) { return stored(std::move(name), ""); }

}  // namespace

TEST(ArchiveListing, FoldersInByteOrderThenFilesInArchiveOrder) {
  TempDir t;
  const std::string zip =
      write_zip(t / "a.zip", {folder("B/"), stored("a/f", "1"), stored("c.txt", "22"), folder("_z/"),
                              stored(".env", "333"), stored("Archive.TAR.GZ", "4444"), stored("notes.", "")});
  const auto l = browse::list_archive(zip, "");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(rows(*l), (std::vector<Row>{{"B", "", true, 0, false},
                                        {"_z", "", true, 0, false},
                                        {"a", "", true, 0, false},
                                        {"c.txt", "txt", false, 2, false},
                                        {".env", "", false, 3, true},
                                        {"Archive.TAR.GZ", "gz", false, 4, false},
                                        {"notes.", "", false, 0, false}}));
  EXPECT_EQ(l->path, zip + "!");
  EXPECT_EQ(l->parent, t.path());
  EXPECT_FALSE(l->free_bytes);
  EXPECT_FALSE(l->total_bytes);
}

TEST(ArchiveListing, ImplicitFoldersPathsAndParents) {
  TempDir t;
  const std::string zip = write_zip(t / "p.zip", {stored("photos/2021/a.jpg", "jpegdata"), folder("photos/2021/"),
                                                  stored("photos/x", "x"), folder("photos/x/")});
  struct Case {
    std::string inner, path;
    std::optional<std::string> parent;
    std::vector<Row> rows;
  };
  const std::vector<Case> cases = {
      {"", zip + "!", t.path(), {{"photos", "", true, 0, false}}},
      // A name used by a file and by a folder is listed once as each.
      {"photos",
       zip + "!/photos",
       zip + "!",
       {{"2021", "", true, 0, false}, {"x", "", true, 0, false}, {"x", "", false, 1, false}}},
      {"photos/2021", zip + "!/photos/2021", zip + "!/photos", {{"a.jpg", "jpg", false, 8, false}}},
      {"nowhere", zip + "!/nowhere", zip + "!", {}},
  };
  for (const auto& c : cases) {
    const auto l = browse::list_archive(zip, c.inner);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(l->path, c.path);
    EXPECT_EQ(l->parent, c.parent) << c.inner;
    EXPECT_EQ(rows(*l), c.rows) << c.inner;
  }
}

TEST(ArchiveListing, StoredNamesAreNotNormalisedBeyondBackslashes) {
  TempDir t;
  const std::string zip = write_zip(t / "n.zip", {stored("/etc/x", "x"), stored("a\\b.txt", "bb")});
  const auto root = browse::list_archive(zip, "");
  ASSERT_TRUE(root);
  EXPECT_EQ(rows(*root), (std::vector<Row>{{"", "", true, 0, false}, {"a", "", true, 0, false}}));
  const auto a = browse::list_archive(zip, "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(rows(*a), (std::vector<Row>{{"b.txt", "txt", false, 2, false}}));
}

TEST(ArchiveListing, ANameEndingInADotIsTheFolderItself) {
  // "d/." names d: it lists as the folder d, never as a file "." inside it.
  TempDir t;
  const std::string zip = write_zip(t / "dot.zip", {stored("d/.", "evil"), stored("d/x.txt", "x"), stored(".", "e")});
  const auto root = browse::list_archive(zip, "");
  ASSERT_TRUE(root);
  EXPECT_EQ(rows(*root), (std::vector<Row>{{"d", "", true, 0, false}}));
  const auto d = browse::list_archive(zip, "d");
  ASSERT_TRUE(d);
  EXPECT_EQ(rows(*d), (std::vector<Row>{{"x.txt", "txt", false, 1, false}}));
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
  const std::string zip = write_zip(
      t / "b.zip", {stored("Photo.JPG", "1"), stored("dup.txt", "22"), stored("dup.txt", "333"),
                    stored("../up.txt", "4"), stored("deep/er/x", "5"), flagged,
                    stored("\x81"
                           "ber.TXT",
                           "cp437"),
                    escape_char, stored("q\"t\x01.txt", "q"), stored(long_name, "long"), stored(".hid.TAR", "h")});
  const auto owned = browse::list_archive(zip, "");
  ASSERT_TRUE(owned) << owned.error();
  EXPECT_EQ(rows(*owned), (std::vector<Row>{{"..", "", true, 0, true},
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
    ASSERT_TRUE(std::holds_alternative<fs::ListingView>(reply->listing));
    std::get<fs::ListingView>(reply->listing).walk_ms = owned->walk_ms;
    EXPECT_EQ(base::to_json(*reply), base::to_json(fs::ListingReply{*owned, columns}));
  }
}

TEST(ArchiveListing, OneEncryptedEntrySpoilsEveryFolder) {
  TempDir t;
  ZipItem locked = stored("docs/secret.txt", "s");
  locked.flags = 1;
  const std::string zip = write_zip(t / "e.zip", {stored("other.txt", "o"), locked});
  for (const std::string inner : {"", "docs"}) {
    const auto l = browse::list_archive(zip, inner);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), "unsupported Zip archive: Password required to decrypt file");
  }
  const auto size = archive::archive_dir_size(zip, "");
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "unsupported Zip archive: Password required to decrypt file");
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
  for (const Case& c : std::vector<Case>{{"docs", 2, 8}, {"", 4, 17}, {"docs/sub", 1, 3}, {"none", 0, 0}}) {
    const auto s = archive::archive_dir_size(zip, c.inner);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->files, c.files) << c.inner;
    EXPECT_EQ(s->bytes, c.bytes) << c.inner;
  }
}

TEST(ArchiveSlice, ReadsFromTheDecompressedContent) {
  TempDir t;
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
  const std::string listing =
      run_capture(tool + " list_dir '{\"path\":\"" + t / "c.zip!\\\\docs\\\\" + "\"}'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("\"path\":\"" + t / "c.zip!/docs\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("{\"name\":\"a.txt\",\"ext\":\"txt\",\"is_dir\":false,\"size\":13,\"mtime_ms\":0,"
                         "\"hidden\":false}"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\"free_bytes\":null,\"total_bytes\":null"), std::string::npos) << listing;
  EXPECT_EQ(run_capture(tool + " dir_size '{\"path\":\"" + t / "c.zip!" + "\"}'", &status),
            "{\"files\":1,\"bytes\":13}\n");
  EXPECT_EQ(run_capture(tool + " read_slice '{\"path\":\"" + t / "c.zip!/docs/a.txt" + "\",\"offset\":6,\"len\":100}'",
                        &status),
            "archive");
  EXPECT_EQ(status, 0);
}
