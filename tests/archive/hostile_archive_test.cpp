// Archives made to hurt the reader — offsets that wrap, a pipe in place of the file,
// directory sizes and dictionaries that claim gigabytes — fed to every archive command
// through the real router, each in a child with a time bound: a clear message, no crash,
// no hang, and for the claims a small peak memory.
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/bounded_child.hpp"
#include "archive/zip_writer.hpp"
#include "support/le_bytes.hpp"
#include "support/temp_dir.hpp"

using namespace testing_support;

namespace {

constexpr auto kBound = std::chrono::seconds(20);
// What a hostile claim may cost on top of the program's own start: a sanitizer build
// starts far larger than a normal one, so the ceiling counts from a plain listing's peak.
constexpr long kMemoryCeilingKib = 64 * 1024;

void write_at(const std::string& path, std::uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open " + path);
  const auto n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("pwrite " + path);
}

// A file of `size` bytes, all of them a hole but `tail` at its very end.
std::string sparse_with_tail(const std::string& path, std::uint64_t size, const std::string& tail) {
  if (::truncate(path.c_str(), 0) != 0 && errno != ENOENT) throw std::runtime_error("truncate");
  write_at(path, size - tail.size(), tail);
  return path;
}

std::string eocd(std::uint64_t entries, std::uint64_t cd_size, std::uint64_t cd_offset) {
  std::string e;
  put32(e, 0x06054b50);
  put32(e, 0);
  put16(e, entries);
  put16(e, entries);
  put32(e, cd_size);
  put32(e, cd_offset);
  put16(e, 0);
  return e;
}

// The Zip64 end record and its locator, placed at `at`, followed by an end record of markers.
std::string zip64_end(std::uint64_t at, std::uint64_t entries, std::uint64_t cd_size, std::uint64_t cd_offset) {
  std::string e;
  put32(e, 0x06064b50);
  put64(e, 44);
  put16(e, 45);
  put16(e, 45);
  put32(e, 0);
  put32(e, 0);
  put64(e, entries);
  put64(e, entries);
  put64(e, cd_size);
  put64(e, cd_offset);
  put32(e, 0x07064b50);
  put32(e, 0);
  put64(e, at);
  put32(e, 1);
  return e + eocd(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

// An LZMA entry as zip stores it: version, properties size, the five property bytes
// (with the dictionary size patched to `dict`), then the raw LZMA1 stream of `plain`.
std::string lzma_entry(const std::string& plain, std::uint32_t dict) {
  lzma_options_lzma opt{};
  if (::lzma_lzma_preset(&opt, 0)) throw std::runtime_error("lzma preset");
  opt.dict_size = 1u << 20;
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t props[5];
  if (::lzma_properties_encode(chain, props) != LZMA_OK) throw std::runtime_error("lzma props");
  std::string out(plain.size() + 4096, '\0');
  std::size_t pos = 0;
  if (::lzma_raw_buffer_encode(chain, nullptr, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
                               reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK) {
    throw std::runtime_error("lzma encode");
  }
  out.resize(pos);
  for (int i = 0; i < 4; ++i) props[1 + i] = static_cast<std::uint8_t>(dict >> (8 * i));
  std::string header("\x10\x02\x05\x00", 4);
  header.append(reinterpret_cast<const char*>(props), 5);
  return header + out;
}

struct Call {
  std::string name, args;
  bool transfer = false;  // an accepted start whose outcome is the transfer-done event
};

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<Call> every_archive_command(const std::string& item, const std::string& dest) {
  const std::string path = json_text(item);
  const std::string archive_root = json_text(item.substr(0, item.find('!') + 1));
  return {
      {"list_dir", "{\"path\":" + archive_root + "}"},
      {"dir_size", "{\"path\":" + archive_root + "}"},
      {"read_slice", "{\"path\":" + path + ",\"offset\":0,\"len\":16}"},
      {"temp_extract", "{\"path\":" + path + "}"},
      {"plan_transfer", "{\"sources\":[" + path + "],\"destDir\":" + json_text(dest) + "}"},
      {"start_transfer",
       "{\"op\":\"copy\",\"sources\":[" + path + "],\"destDir\":" + json_text(dest) +
           ",\"decisions\":{},\"totalFiles\":1,\"totalBytes\":1}",
       true},
  };
}

// The peak of listing an empty folder: the program's own start, libraries and all.
long plain_listing_peak_kib() {
  static const long peak = [] {
    TempDir empty;
    const ChildOutcome o =
        run_bounded({build_path("tools/ovk-invoke"), "list_dir", "{\"path\":\"" + empty.path() + "\"}"}, kBound);
    return o.peak_rss_kib;
  }();
  return peak;
}

// The command through ovk-invoke: its error text (or, for a transfer, the error of its
// done event), after checking that it ended on its own, without a signal.
std::string failure_of(const Call& c, long* peak_kib = nullptr) {
  std::vector<std::string> argv = {build_path("tools/ovk-invoke"), c.name, c.args, "--timeout", "60"};
  if (c.transfer) argv.insert(argv.end(), {"--wait-event", "transfer-done"});
  const ChildOutcome o = run_bounded(argv, kBound);
  EXPECT_TRUE(o.finished) << c.name << " still running after " << kBound.count() << " s";
  EXPECT_EQ(o.signal, 0) << c.name << " died of signal " << o.signal << "\n" << o.err;
  if (peak_kib) *peak_kib = o.peak_rss_kib;
  if (!c.transfer) {
    EXPECT_EQ(o.exit_code, 1) << c.name << " answered " << o.out;
    std::string err = o.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return err;
  }
  EXPECT_EQ(o.exit_code, 0) << c.name << "\n" << o.err;
  const auto at = o.err.find("event: transfer-done ");
  if (at == std::string::npos) return "no transfer-done event: " + o.err;
  const std::string done = o.err.substr(at, o.err.find('\n', at) - at);
  EXPECT_NE(done.find("\"ok\":false"), std::string::npos) << done;
  const auto e = done.find("\"error\":\"");
  if (e == std::string::npos) return done;
  const auto start = e + 9;
  return done.substr(start, done.find('"', start) - start);
}

}  // namespace

// One stored byte listed three times, with Zip64 local-header offsets of 0, 2^40 and
// 2^64 − 10: the last two must fail as unreadable headers, never as reads outside a buffer.
TEST(HostileArchives, LocalHeaderOffsetsThatWouldWrap) {
  TempDir t;
  ZipItem real = stored("a", "x");
  real.zip64 = true;
  auto far = [&](std::string name, std::uint64_t offset) {
    ZipItem z = real;
    z.name = std::move(name);
    z.central_only = true;
    z.offset = offset;
    return z;
  };
  const std::string zip =
      write_zip(t / "wrap.zip", {real, far("b", std::uint64_t{1} << 40), far("c", ~std::uint64_t{0} - 9)}, true);
  ::mkdir((t / "dest").c_str(), 0755);
  const std::string bad_header = "invalid Zip archive: invalid local file header";
  for (const Call& c : every_archive_command(zip + "!/c", t / "dest")) {
    const std::string expected = c.name == "read_slice" || c.name == "temp_extract" ? "c: " + bad_header : bad_header;
    EXPECT_EQ(failure_of(c), expected) << c.name;
  }
}

TEST(HostileArchives, PipeNamedLikeAnArchiveIsRefusedAtOnce) {
  TempDir t;
  const std::string fifo = t / "x.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ::mkdir((t / "dest").c_str(), 0755);
  for (const Call& c : every_archive_command(fifo + "!/a", t / "dest")) {
    EXPECT_EQ(failure_of(c), fifo + ": not a regular file") << c.name;
  }
  // A device is no archive either, even through a link with the right name.
  const std::string dev = t / "dev.zip";
  ASSERT_EQ(::symlink("/dev/zero", dev.c_str()), 0);
  EXPECT_EQ(failure_of({"list_dir", "{\"path\":" + json_text(dev + "!") + "}"}), dev + ": not a regular file");
}

// End records that claim a directory of gigabytes: the reader fails at the first
// record that is not one, holding memory for the records alone.
TEST(HostileArchives, DirectorySizeClaimsCostOnlyTheRealRecords) {
  TempDir t;
  constexpr std::uint64_t kFive = std::uint64_t{5} << 30;
  constexpr std::uint64_t kClaim = 0xF0000000;  // about 4 GiB, just below the Zip64 markers
  constexpr std::uint64_t kTera = std::uint64_t{1} << 40;
  const std::string small_zip = build_zip({stored("a", "x")}, true);
  std::string many = small_zip;  // a real directory whose Zip64 record claims 2^40 entries
  const std::size_t end64 = many.size() - 22 - 20 - 56;
  for (const std::size_t field : {end64 + 24, end64 + 32}) {
    std::string v;
    put64(v, kTera);
    many.replace(field, 8, v);
  }
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"32-bit claim in a sparse 5 GiB file",
       sparse_with_tail(t / "claim32.zip", kFive, eocd(1, kClaim, kFive - 22 - kClaim))},
      {"Zip64 claim of 2^40 bytes and entries",
       sparse_with_tail(t / "claim64.zip", kTera + 4096,
                        zip64_end(kTera + 4096 - 98, kTera, kTera, kTera + 4096 - 98 - kTera))},
      {"Zip64 claim of 2^40 entries",
       [&] {
         write_at(t / "many.zip", 0, many);
         return t / "many.zip";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long peak = 0;
    EXPECT_EQ(failure_of({"list_dir", "{\"path\":" + json_text(c.path + "!") + "}"}, &peak),
              c.path + ": invalid Zip archive: invalid central directory");
    EXPECT_LT(peak - plain_listing_peak_kib(), kMemoryCeilingKib);
    EXPECT_EQ(failure_of({"read_slice", "{\"path\":" + json_text(c.path + "!/a") + ",\"offset\":0,\"len\":4}"}),
              c.path + ": invalid Zip archive: invalid central directory");
  }
}

// A dictionary beyond the decoders' memory limit is refused before any is taken; the
// same dictionary size with a small declared entry keeps working, as the dictionary
// never needs to exceed the output.
TEST(HostileArchives, DecoderMemoryClaimsAreRefusedWithAClearMessage) {
  TempDir t;
  const std::string plain(1 << 20, '\0');
  ZipItem huge;
  huge.name = "huge";
  huge.method = 14;
  huge.data = lzma_entry(plain, 4000000000u);
  huge.plain = plain;
  huge.size = 4000000000u;
  ZipItem fine = huge;
  fine.name = "fine";
  fine.size = plain.size();
  // A Zstandard frame whose header asks for a 2^32-byte window.
  ZipItem window;
  window.name = "window";
  window.method = 93;
  window.data = std::string("\x28\xB5\x2F\xFD\x00\xB0\x01\x00\x00", 9);
  window.plain = "x";
  const std::string zip = write_zip(t / "dict.zip", {huge, fine, window});
  ::mkdir((t / "dest").c_str(), 0755);
  const std::string lzma = "unsupported Zip archive: LZMA: the stream needs more than 2048 MiB of memory";
  for (const Call& c : every_archive_command(zip + "!/huge", t / "dest")) {
    if (c.name == "list_dir" || c.name == "dir_size" || c.name == "plan_transfer") continue;  // read no data
    long peak = 0;
    EXPECT_EQ(failure_of(c, &peak), "huge: " + lzma) << c.name;
    EXPECT_LT(peak - plain_listing_peak_kib(), kMemoryCeilingKib) << c.name;
  }
  const ChildOutcome ok = run_bounded({build_path("tools/ovk-invoke"), "read_slice",
                                       "{\"path\":" + json_text(zip + "!/fine") + ",\"offset\":1048570,\"len\":16}"},
                                      kBound);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, std::string(6, '\0'));
  // The frame's header is read with its data, so the slice answers the reader's text alone.
  EXPECT_EQ(failure_of({"read_slice", "{\"path\":" + json_text(zip + "!/window") + ",\"offset\":0,\"len\":4}"}),
            "unsupported Zip archive: Zstandard: the stream needs more than 2048 MiB of memory");
}

// The reported climb, end to end through the program: an entry whose Unicode Path field
// (bound to its harmless stored name by the right CRC) reads "top/..\0/..\0/..\0/victim.txt",
// which the system would take as three ".." segments. Copying the folder top into ext/dst
// leaves it out by name and writes nothing three folders up; the folder lists without it.
TEST(HostileArchives, AUnicodePathThatClimbsOutIsLeftOutOfTheCopy) {
  TempDir t;
  ZipItem hostile = stored("top/harmless.txt", "planted");
  hostile.central_extra = unicode_path_field(hostile.name, std::string("top/..\0/..\0/..\0/victim.txt", 26));
  const std::string zip = write_zip(t / "evil.zip", {stored("top/", ""), hostile, stored("top/ok.txt", "fine")});
  ASSERT_EQ(::mkdir((t / "ext").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t / "ext/dst").c_str(), 0755), 0);
  write_file(t / "victim.txt", "mine");
  const std::string tool = build_path("tools/ovk-invoke");

  const ChildOutcome listed = run_bounded({tool, "list_dir", "{\"path\":" + json_text(zip + "!/top") + "}"}, kBound);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("\"name\":\"ok.txt\""), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("\"name\":\".."), std::string::npos) << listed.out;

  const ChildOutcome copy = run_bounded(
      {tool, "start_transfer",
       "{\"op\":\"copy\",\"sources\":[" + json_text(zip + "!/top") + "],\"destDir\":" + json_text(t / "ext/dst") +
           ",\"decisions\":{},\"totalFiles\":2,\"totalBytes\":4}",
       "--timeout", "60", "--wait-event", "transfer-done"},
      kBound);
  ASSERT_TRUE(copy.finished);
  ASSERT_EQ(copy.exit_code, 0) << copy.err;
  const auto at = copy.err.find("event: transfer-done ");
  ASSERT_NE(at, std::string::npos) << copy.err;
  const std::string done = copy.err.substr(at, copy.err.find('\n', at) - at);
  EXPECT_NE(done.find("\"ok\":true"), std::string::npos) << done;
  EXPECT_NE(done.find("\"skipped\":1"), std::string::npos) << done;
  EXPECT_NE(
      done.find("\"left_out\":[\"" + zip + "!/top/..\\u0000/..\\u0000/..\\u0000/victim.txt: unsafe name in archive\"]"),
      std::string::npos)
      << done;
  EXPECT_EQ(read_file(t / "victim.txt"), "mine");
  EXPECT_EQ(read_file(t / "ext/dst/top/ok.txt"), "fine");
  EXPECT_FALSE(std::filesystem::exists(t / "ext/dst/top/harmless.txt"));
}
