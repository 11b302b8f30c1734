// Slices of real files, and the refusal of objects a read could wait on for ever.
#include "fs/read_slice.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using testing_support::build_path;
using testing_support::run_capture;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Byte i is (i*7 + i/251) mod 256. The i*7 term alone repeats every 256 bytes; the i/251 term
// breaks that period, so a slice read from a wrong offset does not match by chance. For example,
// byte 251 is 1758 & 0xFF = 222.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

}  // namespace

// A len above 2'097'152 bytes is cut to that, and the end of the file cuts too: offset 1'000'000
// with len 3'000'000 on 3'000'000 bytes yields 2'000'000. An offset at or past the end, or a zero
// len, succeeds with empty data, as do offsets near 2^63 and 2^64 - 1, where offset + len passes a
// 64-bit limit.
TEST(ReadSlice, AnswersTheWantedBytesCappedAt2MiB) {
  TempDir t;
  const std::string big = pattern(3'000'000);
  write_file(t / "big.bin", big);
  write_file(t / "five", "abcde");
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

  struct Case {
    std::string file;
    std::uint64_t offset;
    std::uint64_t len;
    std::string expected;
  };
  const Case cases[] = {
      {"big.bin", 0, 3'000'000, big.substr(0, 2'097'152)},
      {"big.bin", 1'000'000, 3'000'000, big.substr(1'000'000, 2'000'000)},
      {"big.bin", 123, 1000, big.substr(123, 1000)},
      {"five", 2, 10, "cde"},
      {"five", 0, 5, "abcde"},
      {"five", 0, 0, ""},
      {"five", 5, 10, ""},
      {"five", 6, 10, ""},
      {"five", kMax, kMax, ""},
      {"five", std::uint64_t{1} << 63, 10, ""},
      {"five", (std::uint64_t{1} << 63) - 1, 10, ""},
  };
  for (const auto& c : cases) {
    const auto r = fs::read_slice_local(t / c.file, c.offset, c.len);
    ASSERT_TRUE(r.has_value()) << c.file << " @" << c.offset << ": " << r.error();
    EXPECT_EQ(r->data.size(), c.expected.size()) << c.file << " @" << c.offset;
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte
    // strings; the size check above reports the lengths.
    EXPECT_TRUE(r->data == c.expected) << c.file << " @" << c.offset;
  }
}

TEST(ReadSlice, Failures) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  // A missing path's message starts with the path and ends with the OS text and errno; a folder's
  // message carries no path; a path with an embedded NUL is refused with EINVAL.
  const Case cases[] = {
      {t / "missing", t / "missing: No such file or directory (os error 2)"},
      {t / "folder", "Is a directory (os error 21)"},
      // Neither a FIFO without a writer nor a device may hold the caller.
      {t / "fifo", t / "fifo: not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {std::string(t / "x") + std::string(1, '\0'),
       std::string(t / "x") + std::string(1, '\0') + ": Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    const auto r = fs::read_slice_local(c.path, 0, 100);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.message);
  }
}

// The three commands through the real router and command table, as the page calls them.
TEST(LocalCommands, AnswerThroughTheRouter) {
  TempDir t;
  write_file(t / "d/hello.TXT", "hello, world");
  const std::string tool = build_path("tools/ovk-invoke");
  int status = -1;

  EXPECT_EQ(
      run_capture(tool + " read_slice '{\"path\":\"" + t / "d/hello.TXT" + "\",\"offset\":7,\"len\":100}'", &status),
      "world");
  EXPECT_EQ(status, 0);
  // A negative offset fails argument decoding with exit status 1, and its message goes to stderr,
  // which 2>&1 folds into the captured text.
  EXPECT_EQ(run_capture(tool + " read_slice '{\"path\":\"x\",\"offset\":-1,\"len\":1}' 2>&1", &status),
            "invalid args `offset` for command `read_slice`: invalid value: integer `-1`, expected u64\n");
  EXPECT_EQ(status, 1);

  const std::string listing = run_capture(tool + " list_dir '{\"path\":\"" + t / "d/" + "\"}'", &status);
  EXPECT_EQ(status, 0);
  // Only the start of the row is pinned, since the time and what follows are not fixed; ext comes
  // out lowercase from "hello.TXT".
  EXPECT_NE(listing.find("\"entries\":[{\"name\":\"hello.TXT\",\"ext\":\"txt\",\"is_dir\":false,\"size\":12,"),
            std::string::npos)
      << listing;

  const std::string size = run_capture(tool + " dir_size '{\"path\":\"" + t / "missing" + "\"}'", &status);
  EXPECT_EQ(status, 0);
  // A missing folder answers zero files and zero bytes with status 0, not an error.
  EXPECT_EQ(size, "{\"files\":0,\"bytes\":0}\n");
}
