// The zip container reader and its codecs against archives made by the standard tools
// and by our own fixture writer.
#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "archive/decoder.hpp"
#include "archive/entry_names.hpp"
#include "archive/split_virtual.hpp"
#include "archive/zip_archive.hpp"
#include "archive/zip_entries.hpp"
#include "archive/zip_writer.hpp"
#include "support/temp_dir.hpp"

using namespace testing_support;
using namespace std::string_literals;

namespace {

Result<std::string> read_entry(const std::string& zip_path, const std::string& name) {
  auto zip = archive::ZipArchive::open(zip_path);
  if (!zip) return base::fail(zip.error());
  const auto index = zip->find(name);
  if (!index) return base::fail("not found");
  auto reader = zip->open_entry(*index);
  if (!reader) return base::fail(reader.error());
  std::string out;
  std::vector<std::uint8_t> buf(100000);
  for (;;) {
    const auto n = reader->read(buf);
    if (!n) return base::fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

void run_ok(const std::string& cmd) {
  int status = 0;
  run_capture(cmd + " >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0) << cmd;
}

std::string flip_byte(const std::string& path, std::uint64_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x5A));
  return path;
}

// Where the entry's data starts (first entry of an archive that holds one).
std::uint64_t data_start(const std::string& path) {
  const std::string bytes = read_file(path);
  const auto le16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
  };
  return 30 + le16(26) + le16(28);
}

constexpr std::string_view kPasswordText = "unsupported Zip archive: Password required to decrypt file";

}  // namespace

TEST(SplitVirtual, TheSeparatorIsTheFirstBangThatEndsAZipName) {
  struct Case {
    std::string path;
    bool archive;
    std::string zip, inner;
  };
  const std::vector<Case> cases = {
      {"/Users/me/a.ZIP!", true, "/Users/me/a.ZIP", ""},
      {"/Users/me/a.zip!/docs/", true, "/Users/me/a.zip", "docs"},
      {"/Users/me/a.zip!\\docs\\", true, "/Users/me/a.zip", "docs"},
      {"a.zip!///", true, "a.zip", ""},
      {"a.Zip!/x/../y//z", true, "a.Zip", "x/../y//z"},
      {"a.zip!/b.zip!/c", true, "a.zip", "b.zip!/c"},
      // A "!" inside a name, of the archive or of a folder above it, is part of the name.
      {"/x!y/a.zip!/b", true, "/x!y/a.zip", "b"},
      {"/t/x!y.zip!/d", true, "/t/x!y.zip", "d"},
      {"/t/x!y.zip!", true, "/t/x!y.zip", ""},
      {"/t/a.zip!y.zip!\\d", true, "/t/a.zip!y.zip", "d"},
      {"/t/a.zip!b", false, "", ""},
      {"/t/q.zip!/d!/x", true, "/t/q.zip", "d!/x"},
      {"/Users/me/a.zip", false, "", ""},
      {"/Users/me/a.zip.txt!/b", false, "", ""},
      {"!/b", false, "", ""},
      {"zip!/b", false, "", ""},
      {".zip!", true, ".zip", ""},
  };
  for (const auto& c : cases) {
    const auto v = archive::split_virtual(c.path);
    ASSERT_EQ(v.has_value(), c.archive) << c.path;
    if (!v) continue;
    EXPECT_EQ(v->archive, c.zip) << c.path;
    EXPECT_EQ(v->inner, c.inner) << c.path;
  }
}

struct ToolCase {
  std::string file, command;
  std::uint16_t method;
};

// Archives of every method the standard tools write, each holding data.bin.
std::vector<ToolCase> tool_cases() {
  return {
      {"store.zip", "zip -q -0 store.zip data.bin", 0},
      {"deflate.zip", "zip -q -9 deflate.zip data.bin", 8},
      {"deflate64.zip", "7zz a -tzip -mm=Deflate64 deflate64.zip data.bin", 9},
      {"bzip2.zip", "7zz a -tzip -mm=BZip2 bzip2.zip data.bin", 12},
      {"lzma.zip", "7zz a -tzip -mm=LZMA lzma.zip data.bin", 14},
      {"xz.zip", "7zz a -tzip -mm=XZ xz.zip data.bin", 95},
      {"ppmd.zip", "7zz a -tzip -mm=PPMd ppmd.zip data.bin", 98},
  };
}

class ToolArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_ = varied_bytes(3 * 1024 * 1024 + 777);
    write_file(dir_ / "data.bin", plain_);
    for (const auto& c : tool_cases()) run_ok("cd " + dir_.path() + " && " + c.command);
  }
  TempDir dir_;
  std::string plain_;
};

TEST_F(ToolArchives, EveryMethodDecodesToTheOriginalBytes) {
  for (const auto& c : tool_cases()) {
    auto zip = archive::ZipArchive::open(dir_ / c.file);
    ASSERT_TRUE(zip) << zip.error();
    ASSERT_EQ(zip->size(), 1u);
    EXPECT_EQ(zip->record(0).method, c.method) << c.file;
    const auto got = read_entry(dir_ / c.file, "data.bin");
    ASSERT_TRUE(got) << c.file << ": " << got.error();
    EXPECT_TRUE(*got == plain_) << c.file << " differs";
  }
}

TEST_F(ToolArchives, AFlippedDataByteIsAnErrorNeverSuccess) {
  for (const auto& c : tool_cases()) {
    const std::string path = dir_ / c.file;
    // Past the codec's own header, in the middle of the data.
    flip_byte(path, data_start(path) + 100000);
    const auto got = read_entry(path, "data.bin");
    EXPECT_FALSE(got) << c.file << " read back a corrupted entry as good";
    if (c.method == 0 && !got) {
      EXPECT_EQ(got.error(), "invalid Zip archive: CRC-32 checksum mismatch");
    }
  }
}

TEST(ZipReader, OwnDeflateDecoderMatchesZlibOnPlainDeflate) {
  // The Deflate64 decoder reads plain deflate too; zlib's output at every level checks
  // its Huffman tables, stored blocks and matches against a second implementation.
  TempDir dir;
  for (const int level : {0, 1, 6, 9}) {
    const std::string plain = varied_bytes(600000, static_cast<unsigned>(level) + 3);
    const std::string packed = deflate_raw(plain, level);
    write_file(dir / "d.bin", packed);
    const int fd = ::open((dir / "d.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    archive::CompressedSource source(fd, 0, packed.size());
    auto d = archive::make_deflate64_decoder(source, false);
    std::string out;
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      const auto n = d->read(buf);
      ASSERT_TRUE(n) << n.error();
      if (*n == 0) break;
      out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    ::close(fd);
    EXPECT_TRUE(out == plain) << "level " << level;
  }
}

TEST(ZipReader, ZstandardEntriesWithSeveralFramesDecode) {
  TempDir dir;
  const std::string a = varied_bytes(200000, 7), b = varied_bytes(150000, 8);
  ZipItem z;
  z.name = "z.bin";
  z.method = 93;
  z.plain = a + b;
  z.data = zstd_frames({a, b});
  write_zip(dir / "z.zip", {z});
  const auto got = read_entry(dir / "z.zip", "z.bin");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(*got == a + b);
}

TEST(ZipReader, LzmaDecodesWithAndWithoutTheEndMarkerFlag) {
  // liblzma's raw LZMA1 encoder always ends with the end-of-payload marker; the reader
  // accepts it at the declared size whether or not general-purpose bit 1 announces it.
  const std::string plain = varied_bytes(300000, 11);
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string raw(plain.size() + plain.size() / 2 + 4096, '\0');
  std::size_t pos = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                                   reinterpret_cast<uint8_t*>(raw.data()), &pos, raw.size()),
            LZMA_OK);
  raw.resize(pos);
  std::uint8_t props[5];
  ASSERT_EQ(lzma_properties_encode(&filters[0], props), LZMA_OK);
  std::string data = std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(props), 5) + raw;
  TempDir dir;
  for (const std::uint16_t flags : {std::uint16_t{2}, std::uint16_t{0}}) {
    ZipItem z;
    z.name = "l.bin";
    z.method = 14;
    z.flags = flags;
    z.plain = plain;
    z.data = data;
    write_zip(dir / "l.zip", {z});
    const auto got = read_entry(dir / "l.zip", "l.bin");
    ASSERT_TRUE(got) << "flags " << flags << ": " << got.error();
    EXPECT_TRUE(*got == plain) << "flags " << flags;
  }
}

TEST(ZipReader, EncryptedEntriesAreRefusedWithThePasswordText) {
  TempDir dir;
  write_file(dir / "secret.txt", "top secret\n");
  write_file(dir / "open.txt", "hello\n");
  run_ok("cd " + dir.path() + " && zip -q -P pw zipcrypto.zip secret.txt && zip -q zipcrypto.zip open.txt");
  run_ok("cd " + dir.path() + " && 7zz a -tzip -ppw -mem=AES256 aes.zip secret.txt");
  for (const std::string file : {"zipcrypto.zip", "aes.zip"}) {
    const auto entries = archive::zip_entries(dir / file);
    ASSERT_FALSE(entries) << file;
    EXPECT_EQ(entries.error(), kPasswordText) << file;
    const auto got = read_entry(dir / file, "secret.txt");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kPasswordText);
  }
  // The plain entry beside the encrypted one still reads.
  EXPECT_EQ(read_entry(dir / "zipcrypto.zip", "open.txt").value_or("?"), "hello\n");
}

TEST(ZipReader, AnUnknownMethodGivesItsNumber) {
  TempDir dir;
  ZipItem z = stored("odd.bin", "xxxx");
  z.method = 77;
  write_zip(dir / "m.zip", {stored("fine.txt", "ok"), z});
  const auto entries = archive::zip_entries(dir / "m.zip");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error(), "compression method not supported: 77");
}

TEST(ZipReader, NamesDecodeByFlagAndUnicodePathField) {
  TempDir dir;
  ZipItem cp437 = stored(std::string("\x81") + "ber.txt", "a");
  ZipItem utf8 = stored("caf\xC3\xA9.txt", "b");
  utf8.flags = 1u << 11;
  ZipItem bad_utf8 = stored("x\xFFy", "c");
  bad_utf8.flags = 1u << 11;
  // A Unicode Path field for the stored name wins over code page 437 ...
  const std::string stored_name = "G\x84rten.txt";
  ZipItem with_field = stored(stored_name, "d");
  with_field.central_extra = unicode_path_field(stored_name, "G\xC3\xA4rten-u.txt");
  // ... but not when its CRC belongs to other name bytes.
  ZipItem stale_field = stored("st\x94le.txt", "e");
  stale_field.central_extra = unicode_path_field("other", "ignored.txt");
  ZipItem backslash = stored("a\\b.txt", "f");
  write_zip(dir / "n.zip", {cp437, utf8, bad_utf8, with_field, stale_field, backslash});
  const auto entries = archive::zip_entries(dir / "n.zip");
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"\xC3\xBC"
                                             "ber.txt",
                                             "caf\xC3\xA9.txt", "x\xEF\xBF\xBDy", "G\xC3\xA4rten-u.txt",
                                             "st\xC3\xB6le.txt", "a/b.txt"}));
  // Listed names find their entries.
  EXPECT_EQ(read_entry(dir / "n.zip", "a/b.txt").value_or("?"), "f");
  EXPECT_EQ(read_entry(dir / "n.zip",
                       "\xC3\xBC"
                       "ber.txt")
                .value_or("?"),
            "a");
}

TEST(ZipReader, Cp437HighHalfMatchesIconv) {
  std::string all;
  for (int b = 0x80; b < 0x100; ++b) all += static_cast<char>(b);
  TempDir dir;
  write_file(dir / "hi.bin", all);
  const std::string expected = run_capture("iconv -f CP437 -t UTF-8 " + dir / "hi.bin");
  EXPECT_EQ(archive::cp437_to_utf8(all), expected);
}

// Every name meets one rule, whichever field gave it: the stored bytes (as code page 437
// or as UTF-8 by flag) or a Unicode Path field bound to them. A refused entry stays in
// the directory, marked, and no name finds it; the archive's other entries open.
TEST(ZipReader, UnsafeNamesAreRefusedFromEveryField) {
  const std::vector<std::string> unsafe = {
      "top/..\0/..\0/victim.txt"s,
      "evil.txt\0.jpg"s,
      "top/../x",
      "top/..\\..\\y",
      "/etc/x",
      "top//x",
      "top/C:/x",
      "..",
      ".",
      "./",
      "/",
      "",
  };
  std::vector<ZipItem> items;
  for (const std::string& name : unsafe) {
    items.push_back(stored(name, "s"));  // code page 437
    ZipItem flagged = stored(name, "f");
    flagged.flags = 1u << 11;
    items.push_back(flagged);
    ZipItem field = stored("top/fine-" + std::to_string(items.size()) + ".txt", "u");
    field.central_extra = unicode_path_field(field.name, name);
    items.push_back(field);
  }
  // Code page 437 and UTF-8 names that decode from high bytes.
  for (const char* name : {"\x81/../x", "/\x81", "\x81//x", "\x81/..\\x"}) items.push_back(stored(name, "h"));
  items.push_back(stored("\x81/..\0/x"s, "h"));
  ZipItem utf8 = stored("caf\xC3\xA9/../x", "8");
  utf8.flags = 1u << 11;
  items.push_back(utf8);
  items.push_back(stored("ok.txt", "ok"));
  TempDir dir;
  write_zip(dir / "u.zip", items);
  const auto got = archive::zip_entries(dir / "u.zip");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), items.size());
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    EXPECT_TRUE((*got)[i].unsafe_name) << i << ": " << testing::PrintToString((*got)[i].name);
    for (const std::string& n : {items[i].name, (*got)[i].name}) {
      EXPECT_EQ(read_entry(dir / "u.zip", n).value_or("not found"), "not found") << i;
    }
  }
  // The Unicode Path field's name is the one kept, for naming the entry.
  EXPECT_EQ((*got)[2].name, unsafe[0]);
  EXPECT_FALSE(got->back().unsafe_name);
  EXPECT_EQ(read_entry(dir / "u.zip", "ok.txt").value_or("?"), "ok");

  // "." segments fold away wherever the name came from; "d/." is the folder d.
  ZipItem field = stored("stored.txt", "u");
  field.central_extra = unicode_path_field("stored.txt", "./u/./v.txt");
  write_zip(dir / "dots.zip", {stored("./z", "z"), stored("e/./y", "y"), stored("d/.", ""), field});
  const auto folded = archive::zip_entries(dir / "dots.zip");
  ASSERT_TRUE(folded) << folded.error();
  std::vector<std::pair<std::string, bool>> names;
  for (const auto& e : *folded) names.emplace_back(e.name, e.is_dir);
  EXPECT_EQ(names, (std::vector<std::pair<std::string, bool>>{
                       {"z", false}, {"e/y", false}, {"d/", true}, {"u/v.txt", false}}));
  EXPECT_EQ(read_entry(dir / "dots.zip", "e/y").value_or("?"), "y");
  EXPECT_EQ(read_entry(dir / "dots.zip", "u/v.txt").value_or("?"), "u");
  EXPECT_EQ(read_entry(dir / "dots.zip", "e/./y").value_or("not found"), "not found");
}

TEST(ZipReader, EntriesWhoseBytesOverlapAreRefused) {
  // Directories that list bytes more than once: each is refused as a whole, so a small
  // file cannot claim many entries and much data. The same entries laid out one after
  // another open.
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    bool refused;
  };
  const std::string kernel = deflate_raw(std::string(200000, 'a'));
  auto at = [](ZipItem item, std::uint64_t offset) {
    item.offset = offset;
    return item;
  };
  auto central = [](ZipItem item, std::uint64_t offset) {
    item.offset = offset;
    item.central_only = true;
    return item;
  };
  ZipItem deflated;
  deflated.name = "big.txt";
  deflated.method = 8;
  deflated.plain = std::string(200000, 'a');
  deflated.data = kernel;
  // Every further record points at the first entry's local header.
  std::vector<ZipItem> same_header{deflated};
  for (int i = 0; i < 50; ++i) {
    ZipItem again = central(deflated, 0);
    again.name = "big.txt";
    same_header.push_back(again);
  }
  // A record whose header lies inside the first entry's data.
  ZipItem inside = central(stored("inner.txt", "x"), 40);
  const Case cases[] = {
      {"one after another", {stored("a.txt", "aaaa"), stored("b.txt", "bb"), stored("c/", "")}, false},
      {"the same local header fifty times", same_header, true},
      {"a header inside another entry's data", {deflated, inside}, true},
      {"two records at one offset", {stored("a.txt", "aaaa"), central(stored("a.txt", "aaaa"), 0)}, true},
      {"an offset out of order but clear", {stored("a.txt", "aaaa"), at(stored("b.txt", "bb"), 39)}, false},
      // b's bytes come first in the file, its record names a's header; a's record the start.
      {"records listed against the file's order",
       {at(stored("b.txt", "bbbbbbbb"), 43), at(stored("a.txt", "aaaa"), 0)},
       false},
      {"records listed against the file's order, overlapping",
       {at(stored("b.txt", "bbbbbbbb"), 30), at(stored("a.txt", "aaaa"), 0)},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_zip(dir / "x.zip", c.items);
    const auto entries = archive::zip_entries(dir / "x.zip");
    if (c.refused) {
      ASSERT_FALSE(entries);
      EXPECT_EQ(entries.error(), dir / "x.zip" + ": invalid Zip archive: overlapping entries");
    } else {
      EXPECT_TRUE(entries) << entries.error();
    }
  }
}

TEST(ZipReader, LyingSizesNeverYieldMoreThanDeclared) {
  TempDir dir;
  const std::string plain(100000, 'a');
  ZipItem shorter;  // declares 10 bytes, holds 100000 once inflated
  shorter.name = "bomb.txt";
  shorter.method = 8;
  shorter.plain = plain;
  shorter.data = deflate_raw(plain);
  shorter.size = 10;
  ZipItem longer = stored("long.txt", "only eleven");
  longer.size = 50;
  write_zip(dir / "lie.zip", {shorter, longer});
  auto zip = archive::ZipArchive::open(dir / "lie.zip");
  ASSERT_TRUE(zip);
  auto reader = zip->open_entry(0);
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> buf(65536);
  std::uint64_t total = 0;
  Result<std::size_t> n;
  while ((n = reader->read(buf)) && *n > 0) total += *n;
  EXPECT_EQ(total, 10u);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "invalid Zip archive: CRC-32 checksum mismatch");
  const auto got = read_entry(dir / "lie.zip", "long.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "invalid Zip archive: entry data ends before its declared size");
}

TEST(ZipReader, Zip64ArchiveWithMoreThan65535EntriesLists) {
  TempDir dir;
  run_ok("mkdir -p " + dir / "many" + " && cd " + dir / "many" +
         " && seq -f 'f%06g' 1 65600 | xargs touch && zip -q -0 ../many.zip -r . && cd .. && rm -rf many");
  const auto entries = archive::zip_entries(dir / "many.zip");
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->size(), 65600u);
  EXPECT_TRUE(std::ranges::any_of(*entries, [](const auto& e) { return e.name == "f065600"; }));
  // The classic end record cannot hold the count: the archive really is Zip64.
  const std::string bytes = read_file(dir / "many.zip");
  EXPECT_EQ(bytes.substr(bytes.size() - 22 + 8, 2), "\xFF\xFF");
}

// A large archive's local headers are checked in stretches side by side; whatever the
// stretch or the order of the records against the file, the verdict is the one a single
// pass gives: a refused entry before any bad header, else the first bad header in
// archive order.
TEST(ZipReader, ALargeArchivesVerdictFollowsArchiveOrderAcrossStretches) {
  constexpr std::size_t kCount = 70000;       // several stretches, and a Zip64 count
  constexpr std::size_t kLocal = 30 + 7 + 1;  // each entry's local header, name and byte
  constexpr std::size_t kCentral = 46 + 7;
  struct Case {
    const char* what;
    bool reversed;                           // the records listed against the file's order
    std::vector<std::size_t> bad_signature;  // by place in the file
    std::optional<std::size_t> odd_method;   // by place in the file
    bool last_beyond_end;                    // the file's last entry claims data past the end
    std::string error;                       // empty: the archive opens
  };
  const std::string kBadHeader = "invalid Zip archive: invalid local file header";
  const std::string kBeyond = "invalid Zip archive: entry data lies beyond the end of the archive";
  const Case cases[] = {
      {"sound", false, {}, {}, false, ""},
      {"sound, records reversed", true, {}, {}, false, ""},
      {"one bad header in the last stretch", false, {69000}, {}, false, kBadHeader},
      {"the first bad header in archive order wins", false, {1000}, {}, true, kBadHeader},
      // Reversed, the file's last entry is the first record, its stretch checked last.
      {"the first in archive order wins, records reversed", true, {999}, {}, true, kBeyond},
      {"a refused entry wins over an earlier bad header",
       false,
       {100},
       65000,
       false,
       "compression method not supported: 77"},
      {"a refused entry wins, records reversed", true, {69999}, 5, true, "compression method not supported: 77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZipItem> items;
    items.reserve(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      const std::string digits = std::to_string(i);
      items.push_back(stored("f" + std::string(6 - digits.size(), '0') + digits, "x"));
      if (c.odd_method == i) items.back().method = 77;
    }
    std::string bytes = build_zip(items, true);
    const std::size_t dir = kLocal * kCount;
    ASSERT_EQ(bytes.substr(dir, 4), "PK\x01\x02");
    if (c.reversed) {
      std::string records;
      for (std::size_t i = kCount; i-- > 0;) records += bytes.substr(dir + kCentral * i, kCentral);
      bytes.replace(dir, records.size(), records);
    }
    for (const std::size_t at : c.bad_signature) bytes[kLocal * at] ^= 1;
    if (c.last_beyond_end) {
      const std::size_t record = dir + kCentral * (c.reversed ? 0 : kCount - 1);
      bytes.replace(record + 20, 4, "\xFF\xFF\xFF\x0F");  // compressed size
    }
    TempDir t;
    write_file(t / "big.zip", bytes);
    const auto entries = archive::zip_entries(t / "big.zip");
    if (c.error.empty()) {
      ASSERT_TRUE(entries) << entries.error();
      EXPECT_EQ(entries->size(), kCount);
      EXPECT_EQ(entries->front().name, c.reversed ? "f069999" : "f000000");
    } else {
      ASSERT_FALSE(entries);
      EXPECT_EQ(entries.error(), c.error);
    }
  }
}

TEST(ZipReader, Zip64ExtraFieldCarriesSizesAndOffsets) {
  TempDir dir;
  ZipItem a = stored("a.txt", "first");
  a.zip64 = true;
  ZipItem b = stored("b.txt", "second");
  b.zip64 = true;
  write_zip(dir / "z64.zip", {a, b}, true);
  const auto entries = archive::zip_entries(dir / "z64.zip");
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].size, 6u);
  EXPECT_EQ(read_entry(dir / "z64.zip", "b.txt").value_or("?"), "second");
}

TEST(ZipReader, OpenFailuresNameTheArchive) {
  TempDir dir;
  write_file(dir / "not.zip", "this is not a zip archive at all");
  const auto missing = archive::zip_entries(dir / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), dir / "missing.zip" + ": No such file or directory (os error 2)");
  const auto bad = archive::zip_entries(dir / "not.zip");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), dir / "not.zip" + ": invalid Zip archive: could not find central directory end");
  write_zip(dir / "empty.zip", {});
  const auto empty = archive::zip_entries(dir / "empty.zip");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}
