// What servers say, turned into entries: FTP listings in both forms, WebDAV
// multistatus answers with their hrefs, S3 list pages, and the names that are dropped.
#include <optional>

#include <gtest/gtest.h>

#include "base/temp_sibling.hpp"
#include "storage/ftp_listing.hpp"
#include "storage/http.hpp"
#include "storage/names.hpp"
#include "storage/paths.hpp"
#include "storage/s3_listing.hpp"
#include "storage/webdav_multistatus.hpp"
#include "storage/xml.hpp"

namespace {

using storage::Mode;

// Each row pairs a name with whether valid_name accepts it; the failure message prints the name so
// the failing row can be told apart.
TEST(Names, DroppedAndKept) {
  struct Row {
    std::string_view name;
    bool valid;
  };
  // Names that start with dots are kept unless they are exactly "." or "..". An empty name, one
  // with a slash, and one with an embedded NUL are refused. The NUL row is built as a three-byte
  // string_view because a C string literal would end at the NUL.
  const Row rows[] = {{"a.txt", true}, {"Été 2024", true}, {".hidden", true},
                      {"..x", true},   {"", false},        {".", false},
                      {"..", false},   {"a/b", false},     {std::string_view("a\0b", 3), false}};
  for (const Row& r : rows) EXPECT_EQ(storage::valid_name(r.name), r.valid) << r.name;
  // A trailing slash is allowed in a relative path, but a ".." segment or an empty segment between
  // two slashes is not.
  EXPECT_TRUE(storage::valid_relative_path("a/b/"));
  EXPECT_FALSE(storage::valid_relative_path("x/../y"));
  EXPECT_FALSE(storage::valid_relative_path("a//b"));
  // normal_root drops leading slashes and keeps the trailing one, so a root made only of slashes
  // becomes empty.
  EXPECT_EQ(storage::normal_root("/a/b/"), "a/b/");
  EXPECT_EQ(storage::normal_root("///"), "");
  EXPECT_FALSE(storage::checked_path("../etc"));
  // checked_folder appends the missing slash ("a" becomes "a/"), while checked_file refuses any
  // path that ends in one.
  EXPECT_EQ(storage::checked_folder("a").value(), "a/");
  EXPECT_FALSE(storage::checked_file("a/"));
}

// Whatever temp_name_for adds to a name must still pass valid_name, even when the base name is
// already 250 characters long.
TEST(Names, AnUploadsTemporaryNameIsAValidName) {
  EXPECT_TRUE(storage::valid_name(base::temp_name_for("report.pdf")));
  EXPECT_TRUE(storage::valid_name(base::temp_name_for(std::string(250, 'a'))));
}

// Six MLSD lines give three items. The cdir and pdir lines are dropped, and so is a file named
// "..". "Type=DIR;Modify=" is still read as a folder with a time, so fact names and values are
// matched without regard to case.
TEST(FtpListing, MlsdFacts) {
  auto items = storage::parse_mlsd(
      "type=cdir;modify=20240101000000; .\r\n"
      "type=pdir;modify=20240101000000; ..\r\n"
      "type=file;size=50;modify=20240102030405.250;perm=r; a file.txt\r\n"
      "Type=DIR;Modify=20231231235959; sub\r\n"
      "type=OS.unix=slink:/x;size=3; link\r\n"
      "type=file;size=1; ..\r\n");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "a file.txt");
  EXPECT_EQ(items[0].meta.mode, Mode::file);
  EXPECT_EQ(items[0].meta.content_length, 50u);
  ASSERT_TRUE(items[0].meta.last_modified);
  // The modify digits are read as UTC, and the ".250" fraction becomes 250000000 nanoseconds.
  EXPECT_EQ(items[0].meta.last_modified->seconds, 1704164645);
  EXPECT_EQ(items[0].meta.last_modified->nanoseconds, 250000000u);
  EXPECT_EQ(items[1].name, "sub");
  EXPECT_EQ(items[1].meta.mode, Mode::folder);
  // The folder line carries no size fact, so content_length stays empty.
  EXPECT_FALSE(items[1].meta.content_length);
  // The OS.unix=slink type is not a plain file or directory, so its mode is unknown.
  EXPECT_EQ(items[2].meta.mode, Mode::unknown);
}

// Six lines give four items: the "total" line and the ".." entry are dropped. The name is
// everything after the time field, so its double space survives instead of being split on
// whitespace.
TEST(FtpListing, UnixLsForm) {
  // 2024-06-15T12:00:00Z
  const std::int64_t now = 1718452800;
  auto items = storage::parse_unix_list(
      "total 12\r\n"
      "-rw-r--r--   1 owner    group          50 Jun 14 08:10 notes with  spaces.txt\r\n"
      "drwxr-xr-x   2 owner    group        4096 Dec 31 23:59 later\r\n"
      "-rw-r--r--   1 owner    group     1234567 Mar  3  2019 old.bin\r\n"
      "lrwxrwxrwx   1 owner    group           4 Jan  1  2020 ln -> old.bin\r\n"
      "drwxr-xr-x   2 owner    group        4096 Jan  1  2020 ..\r\n",
      now);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].name, "notes with  spaces.txt");
  EXPECT_EQ(items[0].meta.content_length, 50u);
  // A date with a time of day but no year takes now's year, since here it falls before now.
  EXPECT_EQ(items[0].meta.last_modified->seconds, 1718352600);  // 2024-06-14T08:10Z
  EXPECT_EQ(items[1].meta.mode, Mode::folder);
  EXPECT_FALSE(items[1].meta.content_length);
  // "Dec 31" with a time of day lies in the future this year, so it is last year's.
  EXPECT_EQ(items[1].meta.last_modified->seconds, 1704067140);  // 2023-12-31T23:59Z
  // A date given with a year and no time of day is taken at midnight UTC.
  EXPECT_EQ(items[2].meta.last_modified->seconds, 1551571200);  // 2019-03-03
  // For a symbolic link the name is cut before " -> ", and the mode is unknown rather than the
  // target's.
  EXPECT_EQ(items[3].name, "ln");
  EXPECT_EQ(items[3].meta.mode, Mode::unknown);
}

// A date that is no valid one leaves the entry listed, without a time.
TEST(FtpListing, InvalidDatesGiveNoTime) {
  // Each case is a one-line listing. A year, hour or minute that is out of range still lists
  // "f.txt", only without last_modified. Years 1 and 9999 are kept while 0 and 10000 are not. Hour
  // 24 and minute 60 are refused. Digit strings far too large, whether or not they fit a 64-bit
  // integer, also give no time.
  const std::int64_t now = 1718452800;  // 2024-06-15T12:00:00Z
  const struct {
    const char* when;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"Jan 01  0001", -62135596800},
      {"Dec 31  9999", 253402214400},
      {"Jan 01  0000", std::nullopt},
      {"Jan 01 10000", std::nullopt},
      {"Jan 01 7777777777777777777", std::nullopt},
      {"Jan 01 18446744073709551615", std::nullopt},
      {"Jan 01 18446744073709551616", std::nullopt},
      {"Jan 01 23:59", 1704153540},
      {"Jan 01 24:00", std::nullopt},
      {"Jan 01 12:60", std::nullopt},
      {"Jan 01 5124095576030431:00", std::nullopt},
      {"Jan 01 00:307445734561825861", std::nullopt},
  };
  for (const auto& c : cases) {
    // The line has only the fields the parser needs: permissions, link count, owner, group and
    // size, then the date text and the name.
    auto items = storage::parse_unix_list(std::string("-rw-r--r-- 1 u g 5 ") + c.when + " f.txt\r\n", now);
    ASSERT_EQ(items.size(), 1u) << c.when;
    EXPECT_EQ(items[0].name, "f.txt") << c.when;
    if (c.seconds) {
      ASSERT_TRUE(items[0].meta.last_modified) << c.when;
      EXPECT_EQ(items[0].meta.last_modified->seconds, *c.seconds) << c.when;
    } else {
      EXPECT_FALSE(items[0].meta.last_modified) << c.when;
    }
  }
}

// parse_multistatus returns every response. The loop then filters in three steps: it skips answers
// that are not ok, resolves each href against the origin and base with href_path, and keeps only
// direct children through child_name. Together these drop the collection itself, ".." (plain or
// percent-encoded), an encoded slash, a NUL, another host (absolute or scheme-relative), paths
// outside the base, deeper paths, the non-DAV-namespace response and the 404.
TEST(WebdavMultistatus, HrefsResolvedAndHostileOnesDropped) {
  const char* xml = R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:x="urn:other">
 <d:response><d:href>/dav/photos/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>http://127.0.0.1:8080/dav/photos/a%20b.jpg</d:href><d:propstat><d:prop><d:getcontentlength>12</d:getcontentlength><d:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</d:getlastmodified><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>%C3%89t%C3%A9/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/dav/photos/../../etc/passwd</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/dav/photos/%2e%2e/</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/dav/photos/a%2Fb</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/dav/photos/nul%00x</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>http://evil.example/dav/photos/x</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>//evil.example/dav/photos/y</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/dav/other/z</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/dav/photos/deep/er</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <x:response><x:href>/dav/photos/not-dav</x:href></x:response>
 <d:response><d:href>/dav/photos/gone</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>
</d:multistatus>)";
  auto parsed = storage::parse_multistatus(xml);
  ASSERT_TRUE(parsed) << parsed.error();
  std::vector<std::string> names;
  for (const auto& r : *parsed) {
    if (!r.ok) continue;
    auto path = storage::href_path(r.href, "http://127.0.0.1:8080", "/dav/photos/");
    if (!path) continue;
    if (auto name = storage::child_name(*path, "/dav/photos/")) names.push_back(*name);
  }
  // The same-origin absolute URL and the relative, percent-encoded href both survive, decoded to
  // their plain names.
  EXPECT_EQ(names, (std::vector<std::string>{"a b.jpg", "Été"}));
  // Indexes 1 and 2 assume parsed responses keep document order, with the collection itself at
  // index 0.
  EXPECT_EQ((*parsed)[1].meta.content_length, 12u);
  EXPECT_EQ((*parsed)[1].meta.last_modified->seconds, 784111777);
  EXPECT_EQ((*parsed)[2].meta.mode, Mode::folder);
}

// Both an internal subset that defines entities and an external SYSTEM identifier are refused. The
// error text names the document type, so no entity is ever expanded.
TEST(Xml, DoctypeRefused) {
  const char* bomb = R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;">]><r>&b;</r>)";
  auto s = storage::parse_xml(bomb, {});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text.find("document type"), std::string::npos) << s.error();
  const char* external = R"(<?xml version="1.0"?><!DOCTYPE r SYSTEM "file:///etc/passwd"><r/>)";
  EXPECT_FALSE(storage::parse_xml(external, {}));
}

// The continuation token is kept verbatim, with its "/", "+" and "=" undecoded.
TEST(S3Listing, PageAndEntries) {
  auto page = storage::parse_list_page(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
<IsTruncated>true</IsTruncated><NextContinuationToken>tok/+=</NextContinuationToken>
<Contents><Key>r/f/</Key><Size>0</Size></Contents>
<Contents><Key>r/f/a.txt</Key><LastModified>2024-01-02T03:04:05.678Z</LastModified><Size>50</Size></Contents>
<Contents><Key>r/f/..</Key><Size>1</Size></Contents>
<CommonPrefixes><Prefix>r/f/sub/</Prefix></CommonPrefixes>
<CommonPrefixes><Prefix>r/f//</Prefix></CommonPrefixes>
<CommonPrefixes><Prefix>r/f/../</Prefix></CommonPrefixes>
</ListBucketResult>)");
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->truncated);
  EXPECT_EQ(page->next_token, "tok/+=");
  std::vector<std::string> paths;
  for (const auto& o : page->objects)
    if (auto e = storage::listed_entry(o, "r/f/", 2, false)) paths.push_back(e->path + "|" + e->name);
  EXPECT_EQ(paths, (std::vector<std::string>{"f/a.txt|a.txt", "f/sub/|sub/"}));
  // objects[1] is the a.txt key, so page objects keep document order.
  auto file = storage::listed_entry(page->objects[1], "r/f/", 2, false);
  EXPECT_EQ(file->meta.content_length, 50u);
  EXPECT_EQ(file->meta.last_modified->seconds, 1704164645);
  EXPECT_EQ(file->meta.last_modified->nanoseconds, 678000000u);
}

}  // namespace

namespace {

// Each row must format to its text and parse back to the same seconds. This covers a leap day and
// a negative count just before the epoch.
TEST(HttpDates, FormattedAndReadBack) {
  const std::pair<std::int64_t, std::string> rows[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const auto& [seconds, text] : rows) {
    EXPECT_EQ(storage::format_http_date(seconds), text);
    EXPECT_EQ(storage::parse_http_date(text), seconds) << text;
  }
}

TEST(HttpValidators, StrongTagElseDate) {
  storage::Metadata strong;
  strong.etag = "\"abc\"";
  strong.last_modified = storage::Time{784111777, 0};
  storage::Metadata weak = strong;
  weak.etag = "W/\"abc\"";
  storage::Metadata dated;
  dated.last_modified = storage::Time{784111777, 0};
  // A strong tag yields If-Match. A weak tag is not used, so the date is used instead, exactly as
  // if no tag had been known. With neither, no header is sent.
  EXPECT_EQ(storage::unchanged_headers(strong), std::vector<std::string>{"If-Match: \"abc\""});
  EXPECT_EQ(storage::unchanged_headers(weak),
            std::vector<std::string>{"If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT"});
  EXPECT_EQ(storage::unchanged_headers(dated), storage::unchanged_headers(weak));
  EXPECT_EQ(storage::unchanged_headers(storage::Metadata{}), std::vector<std::string>{});

  storage::HttpResponse answer;
  answer.headers = {{"etag", "\"abc\""}};
  // The comparison ignores a W/ prefix, so the weak and strong forms of "abc" count as one
  // version. Known metadata without a tag never counts as another version.
  EXPECT_FALSE(storage::answered_another_version(answer, weak)) << "weak and strong forms of one tag";
  EXPECT_FALSE(storage::answered_another_version(answer, dated)) << "nothing to compare with";
  answer.headers = {{"etag", "\"abd\""}};
  EXPECT_TRUE(storage::answered_another_version(answer, strong));
}

// Only a 206 that starts at 0, covers exactly its body, names the whole length and sends
// a validator opens a file without a stat.
TEST(HttpOpening, OnlyAWholeAnswerOfTheFirstRangeOpens) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Row {
    long status;
    std::string range;
    std::string body;
    std::string etag;
    std::string modified;
    std::optional<std::uint64_t> opens;  // the whole length, when it opens
  };
  // A body shorter than the length still opens when the range starts at 0: the length is taken
  // from the total after the slash (9000). A weak tag without a date is enough of a validator.
  // Opening is refused for a 200 status, an unknown total, a start other than 0, a body shorter
  // than its range, a zero-length range, no validator at all, trailing characters after the total,
  // or no Content-Range header.
  const Row rows[] = {
      {206, "bytes 0-3/4", "abcd", "\"t\"", date, 4},
      {206, "bytes 0-3/9000", "abcd", "", date, 9000},
      {206, "bytes 0-3/4", "abcd", "W/\"t\"", "", 4},
      {200, "", "abcd", "\"t\"", date, std::nullopt},
      {206, "bytes 0-3/*", "abcd", "\"t\"", date, std::nullopt},
      {206, "bytes 1-4/9", "bcde", "\"t\"", date, std::nullopt},
      {206, "bytes 0-3/4", "abc", "\"t\"", date, std::nullopt},
      {206, "bytes 0-0/0", "", "\"t\"", date, std::nullopt},
      {206, "bytes 0-3/4", "abcd", "", "", std::nullopt},
      {206, "bytes 0-3/4x", "abcd", "\"t\"", date, std::nullopt},
      {206, "", "abcd", "\"t\"", date, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.range + " " + std::to_string(r.status));
    storage::HttpResponse answer;
    answer.status = r.status;
    answer.body = r.body;
    if (!r.range.empty()) answer.headers.emplace_back("content-range", r.range);
    if (!r.etag.empty()) answer.headers.emplace_back("etag", r.etag);
    if (!r.modified.empty()) answer.headers.emplace_back("last-modified", r.modified);
    auto opened = storage::opening_of(std::move(answer));
    ASSERT_EQ(opened.has_value(), r.opens.has_value());
    if (!opened) continue;
    EXPECT_EQ(opened->bytes, r.body);
    EXPECT_EQ(opened->meta.mode, storage::Mode::file);
    EXPECT_EQ(opened->meta.content_length, r.opens);
    // The tag is kept as sent, including any W/ prefix.
    EXPECT_EQ(opened->meta.etag, r.etag);
    EXPECT_EQ(opened->meta.last_modified.has_value(), !r.modified.empty());
  }
}

TEST(WebdavMultistatus, EntityTagsAreKept) {
  const std::string xml =
      R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/f</D:href><D:propstat><D:prop>)"
      R"(<D:getetag> "2a-5f"
</D:getetag><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>)";
  auto parsed = storage::parse_multistatus(xml);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 1u);
  // The whitespace and newline around the getetag text are trimmed, but its quotes stay.
  EXPECT_EQ((*parsed)[0].meta.etag, "\"2a-5f\"");
}

}  // namespace
