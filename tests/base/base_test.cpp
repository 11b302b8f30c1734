#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/atomic_file.hpp"
#include "base/counted.hpp"
#include "base/json_writer.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/pieces.hpp"
#include "base/runtime.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "support/temp_dir.hpp"

using testing_support::TempDir;

TEST(OsError, CLocaleTextWithNumber) {
  EXPECT_EQ(base::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(base::os_error_text(ENOTDIR), "Not a directory (os error 20)");
  EXPECT_EQ(base::os_error_at("/x", EACCES), "/x: Permission denied (os error 13)");
  // A localised environment must not change the text.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(base::os_error_text(ENOENT), "No such file or directory (os error 2)");
  std::setlocale(LC_ALL, "C");
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::lossy_utf8(c.in), c.out) << c.in;
}

TEST(Unicode, FullLowerCaseIndependentOfLocale) {
  EXPECT_EQ(base::to_lower("JPG"), "jpg");
  EXPECT_EQ(base::to_lower("\xC3\x84\xC3\x96"), "\xC3\xA4\xC3\xB6");                  // ÄÖ -> äö
  EXPECT_EQ(base::to_lower("\xC4\xB0"), "i\xCC\x87");                                 // İ -> i + dot above
  EXPECT_EQ(base::to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ -> σας
  EXPECT_EQ(base::to_lower("A\xFF\xC3\x84"), "a\xEF\xBF\xBD\xC3\xA4");                // ill-formed byte -> U+FFFD
  // Lowering that lengthens the text past its first guess.
  std::string dotted, lowered;
  for (int i = 0; i < 40; ++i) dotted += "\xC4\xB0", lowered += "i\xCC\x87";
  EXPECT_EQ(base::to_lower(dotted), lowered);
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(base::to_lower("I"), "i");
  std::setlocale(LC_ALL, "C");
}

// Every code point, alone and between letters, against ICU's White_Space property; and
// ill-formed bytes, which are never white space.
TEST(Unicode, TrimsExactlyTheWhiteSpaceProperty) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    const std::string one(buf, static_cast<std::size_t>(n));
    const bool white = u_isUWhiteSpace(c);
    ASSERT_EQ(base::trim_white_space(one).empty(), white) << std::hex << c;
    const std::string framed = "a" + one + one + "b";
    ASSERT_EQ(base::trim_white_space(framed), framed) << std::hex << c;
    ASSERT_EQ(base::trim_white_space(one + "b" + one), white ? "b" : one + "b" + one) << std::hex << c;
  }
  const struct {
    std::string in, out;
  } cases[] = {
      {"  \t\n", ""},
      {"\xE2\x80 x", "\xE2\x80 x"},  // a cut-short sequence stays
      {" \xC2 ", "\xC2"},
      {"\xE3\x80\x80name\xC2\xA0", "name"},  // ideographic and no-break space
      {"\xE2\xC2\x85", "\xE2"},              // a lead byte, then U+0085
      {"\x80\xE2\x80\x8A", "\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::trim_white_space(c.in), c.out) << c.in;
}

TEST(Counted, SingularForOneOnly) {
  const struct {
    std::uint64_t n;
    std::string text;
  } rows[] = {{0, "0 entries"}, {1, "1 entry"}, {2, "2 entries"}, {21, "21 entries"}};
  for (const auto& r : rows) EXPECT_EQ(base::counted(r.n, "entry", "entries"), r.text);
}

TEST(Paths, ParentAndName) {
  struct Case {
    const char* path;
    std::optional<std::string> parent, name;
  } cases[] = {
      {"/a/b/", "/a", "b"},
      {"/a/b", "/a", "b"},
      {"/a", "/", "a"},
      {"/", std::nullopt, std::nullopt},
      {"a", "", "a"},
      {"/a/b/.", "/a", "b"},
      {"/a//b", "/a", "b"},
      {"", std::nullopt, std::nullopt},
      {"/a/..", "/a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::parent_of(c.path), c.parent) << c.path;
    EXPECT_EQ(base::file_name_of(c.path), c.name) << c.path;
  }
  EXPECT_EQ(base::join_path("/a", "b"), "/a/b");
  EXPECT_EQ(base::join_path("/a/", "b"), "/a/b");
  EXPECT_EQ(base::join_path("/a", "/b"), "/b");
}

TEST(JsonWriter, RecordsInOrderWithExactIntegers) {
  base::JsonWriter w;
  w.begin_object();
  w.field("name", std::string("a\"b\\c\n\x01"));
  w.field("big", std::uint64_t{18446744073709551615ULL});
  w.field("wide", static_cast<base::u128>(1) << 100);
  w.field("none", std::optional<std::uint64_t>());
  w.field("some", std::optional<bool>(true));
  w.field("icon", std::vector<std::uint8_t>{137, 80, 0});
  w.field("list", std::vector<std::string>{"x", "y"});
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(), R"({"name":"a\"b\\c\n\u0001","big":18446744073709551615,)"
                      R"("wide":1267650600228229401496703205376,"none":null,"some":true,)"
                      R"("icon":[137,80,0],"list":["x","y"],"empty":[]})");
}

TEST(JsonWriter, StringsAreEscapedAndMadeUtf8WhereverTheOddByteSits) {
  struct Case {
    std::string in;
    std::string out;
  } const cases[] = {
      {"", R"("")"},
      {"plain ascii", R"("plain ascii")"},
      {"tab\tat the end\x1f", R"("tab\tat the end\u001f")"},
      {"caf\xC3\xA9 \"q\"", "\"caf\xC3\xA9 \\\"q\\\"\""},
      {"\xC3\xA9\n", "\"\xC3\xA9\\n\""},
      // Ill-formed bytes after a plain start, at the start, and beside an escape.
      {"ab\xFF", "\"ab\xEF\xBF\xBD\""},
      {"\xFE\\", "\"\xEF\xBF\xBD\\\\\""},
      {"x\"\xC3", "\"x\\\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    base::JsonWriter w;
    w.value(c.in);
    EXPECT_EQ(w.text(), c.out) << c.in;
    std::string appended = "[";
    base::JsonWriter::append_string(appended, c.in);
    EXPECT_EQ(appended, "[" + c.out) << c.in;
  }
}

TEST(AtomicFile, ReplacesWholeAndKeepsSecretsPrivate) {
  TempDir dir;
  const std::string path = dir / "state.json";
  ASSERT_TRUE(base::write_file_atomic(path, "old"));
  ASSERT_TRUE(base::write_file_atomic(path, "new contents"));
  EXPECT_EQ(testing_support::read_file(path), "new contents");

  const std::string secret = dir / "token.json";
  ASSERT_TRUE(base::write_file_atomic(secret, "{}", base::FileMode::secret));
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Only the two files: no temporary left behind.
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, 2);

  const auto missing = base::write_file_atomic(dir / "no/such/dir/x", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), dir / "no/such/dir/x" + ": No such file or directory (os error 2)");
}

TEST(Runtime, BlockingWorkDoesNotStarveTasks) {
  base::Runtime rt(2);
  // Every task thread waits on blocking work; the blocking pool grows to serve them.
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < 6; ++i) {
    rt.spawn([&] {
      const int v = rt.run_blocking([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 1;
      });
      if (done.fetch_add(v) + v == 6) all.set_value();
    });
  }
  EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, TaskThreadsStartedOnDemandReachTheirNumber) {
  // Tasks that can only finish together need every task thread at once: the pool starts
  // them as tasks arrive, including while earlier ones are still being started.
  constexpr int kThreads = 4;
  base::Runtime rt(kThreads);
  for (int round = 0; round < 2; ++round) {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    int together = 0;
    int left = 0;
    for (int i = 0; i < kThreads; ++i) {
      rt.spawn([&] {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        // A task left waiting alone gives up, so that a pool short of threads fails
        // the test instead of hanging it.
        if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kThreads; })) ++together;
        ++left;
        cv.notify_all();
      });
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return left == kThreads; })) << "round " << round;
    // Round two finds the threads of round one idle and must not need new ones.
    EXPECT_EQ(together, kThreads) << "round " << round;
  }
}

TEST(Runtime, UsableCoresAreTheAffinityNotTheMachine) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(base::usable_cores(), static_cast<std::size_t>(CPU_COUNT(&allowed)));
  // A thread bound to one of those cores sees one, whatever the machine has.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  std::size_t seen = 0;
  int bound = -1;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    bound = ::sched_setaffinity(0, sizeof one, &one);
    seen = base::usable_cores();
  }).join();
  ASSERT_EQ(bound, 0);
  EXPECT_EQ(seen, 1u);
}

TEST(Pieces, EveryPieceRunsOnceAndAFailureReachesTheCaller) {
  constexpr std::size_t kCount = 2000;
  std::vector<std::atomic<int>> runs(kCount);
  base::Pieces(kCount).run(3, [&](std::size_t k) { runs[k].fetch_add(1); });
  for (std::size_t k = 0; k < kCount; ++k) ASSERT_EQ(runs[k].load(), 1) << "piece " << k;

  try {
    base::Pieces(kCount).run(3, [&](std::size_t k) {
      if (k == 10) throw std::runtime_error("piece 10 failed");
    });
    ADD_FAILURE() << "the failure did not reach the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "piece 10 failed");
  }

  // No pieces: returns at once.
  base::Pieces(0).run(3, [](std::size_t) { FAIL() << "no piece to run"; });
}
