// The progress throttle, the event and plan records, and the refusals of where a
// source would land.
#include "xfer/progress.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "xfer/context.hpp"
#include "xfer/events.hpp"
#include "xfer/landing.hpp"
#include "xfer/plan.hpp"
#include "xfer/throttle.hpp"

using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  xfer::Throttle::Clock fn() {
    return [this] { return now; };
  }
};

// Keeps every event on the calling thread.
struct Recording {
  xfer::Context context() {
    xfer::Context ctx;
    ctx.emit = [this](std::string_view event, std::string payload) { events.emplace_back(event, payload); };
    return ctx;
  }
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace

TEST(Throttle, FirstPassesThenOncePerWholeInterval) {
  FakeClock clock;
  xfer::Throttle t(80ms, clock.fn());
  EXPECT_TRUE(t.pass());  // the first report goes at once
  EXPECT_FALSE(t.pass());
  clock.now += 79ms;
  EXPECT_FALSE(t.pass());
  clock.now += 999us;  // 79.999 ms: not yet 80 whole milliseconds
  EXPECT_FALSE(t.pass());
  clock.now += 1us;
  EXPECT_TRUE(t.pass());
  // Dropped reports do not move the interval: 50 + 50 ms after the last pass is enough.
  clock.now += 50ms;
  EXPECT_FALSE(t.pass());
  clock.now += 30ms;
  EXPECT_TRUE(t.pass());
  clock.now += 10s;
  EXPECT_TRUE(t.pass());
  EXPECT_FALSE(t.pass());
}

TEST(Progress, SendsTheJobsCountersThrottled) {
  FakeClock clock;
  Recording app;
  const auto progress =
      xfer::throttled_progress(app.context(), {.id = 7, .total_files = 3, .total_bytes = 300}, clock.fn());
  fs::Job job;
  job.done_bytes = 100;
  progress(job, "/d/a");
  job.done_files = 1;
  job.done_bytes = 200;
  clock.now += 40ms;
  progress(job, "/d/b");       // dropped, and not sent later
  const auto copy = progress;  // a copy shares the interval
  clock.now += 40ms;
  copy(job, std::string("/d/\xff", 4));
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].first, "transfer-progress");
  EXPECT_EQ(app.events[0].second,
            R"({"id":7,"done_files":0,"done_bytes":100,"total_files":3,"total_bytes":300,"current":"/d/a"})");
  EXPECT_EQ(app.events[1].second,
            std::string(R"({"id":7,"done_files":1,"done_bytes":200,"total_files":3,"total_bytes":300,"current":"/d/)") +
                "\xEF\xBF\xBD\"}");
}

TEST(Records, KeysInDeclarationOrder) {
  xfer::Plan plan{.total_files = 2, .total_bytes = 10, .conflicts = {}, .remote = false};
  EXPECT_EQ(base::to_json(plan), R"({"total_files":2,"total_bytes":10,"conflicts":[],"remote":false})");
  plan.conflicts.push_back({.dest = "/d/a.txt",
                            .name = "a.txt",
                            .is_dir = false,
                            .src_size = 1,
                            .src_mtime_ms = 2,
                            .dest_size = 3,
                            .dest_mtime_ms = 4});
  EXPECT_EQ(base::to_json(plan.conflicts[0]),
            R"({"dest":"/d/a.txt","name":"a.txt","is_dir":false,"src_size":1,"src_mtime_ms":2,"dest_size":3,)"
            R"("dest_mtime_ms":4})");

  struct Case {
    base::Status outcome;
    std::string json;
  } cases[] = {
      {{}, R"({"id":4,"ok":true,"cancelled":false,"error":null,"skipped":2})"},
      {base::cancelled(), R"({"id":4,"ok":false,"cancelled":true,"error":null,"skipped":2})"},
      // The word alone, without the kind, is a failure like any other.
      {base::fail("cancelled"), R"({"id":4,"ok":false,"cancelled":false,"error":"cancelled","skipped":2})"},
      {base::fail("Cancelled"), R"({"id":4,"ok":false,"cancelled":false,"error":"Cancelled","skipped":2})"},
      {base::fail("/a: gone"), R"({"id":4,"ok":false,"cancelled":false,"error":"/a: gone","skipped":2})"},
      // A refused host key reaches the page with its code word, as a command's failure does.
      {base::fail(base::Error("h: host key is not in ~/.ssh/known_hosts", base::ErrorKind::unknown_host)),
       R"({"id":4,"ok":false,"cancelled":false,"error":"UNKNOWN_HOSTh: host key is not in ~/.ssh/known_hosts","skipped":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::to_json(xfer::done_event(4, c.outcome, 2)), c.json);
  // Items left out are named after the count, as text the page can show.
  EXPECT_EQ(base::to_json(xfer::done_event(4, {}, 2, {"/a/pipe: not a regular file", std::string("/a/\xff: x", 7)})),
            R"({"id":4,"ok":true,"cancelled":false,"error":null,"skipped":2,"left_out":["/a/pipe: not a regular file",)"
            "\"/a/\xEF\xBF\xBD: x\"]}");
}

TEST(Landing, RefusesTheItemItselfAndFoldersIntoThemselves) {
  TempDir t;
  write_file(t / "a/b.txt", "b");
  write_file(t / "a/sub/c.txt", "c");
  write_file(t / "other/x", "x");
  std::filesystem::create_directory_symlink(t / "a", t / "link-to-a");
  std::filesystem::create_hard_link(t / "a/b.txt", t / "other/b.txt");
  const std::string same = "Source and destination are the same";
  const std::string into = t / "a" + ": a folder cannot be copied or moved into itself";
  struct Case {
    std::string src, target, error;
  } cases[] = {
      {t / "a/b.txt", t / "a/b.txt", same},
      {t / "a/b.txt", t.path() + "//a/./b.txt/", same},   // the same text, spelt otherwise
      {t / "a/b.txt", t / "link-to-a/b.txt", same},       // through a linked folder
      {t / "a/b.txt", t / "other/b.txt", same},           // a hard link
      {t / "a", t / "a/sub/a", into},                     // into its own subfolder
      {t / "a", t / "a/a", into},                         // into itself
      {t / "a", t / "link-to-a/sub/new/deeper/a", into},  // through a link, below folders not made yet
      {t / "a", t / "other/a", ""},
      {t / "a/sub", t / "a/sub2/sub", ""},           // a sibling whose name starts alike
      {t / "missing", t / "other/missing", ""},      // the transfer reports it
      {t / "a/b.txt", t / "a/sub/b.txt", ""},        // a file may go anywhere else
      {t / "link-to-a", t / "a/sub/link-to-a", ""},  // a link is never descended into
  };
  for (const auto& c : cases) {
    const auto st = xfer::check_landing(c.src, c.target);
    EXPECT_EQ(st ? std::string() : st.error(), c.error) << c.src << " -> " << c.target;
  }
}

TEST(Landing, ArchiveItemsLandInsideTheDestination) {
  struct Case {
    std::string inner, target;
  } cases[] = {
      {"docs", "/d/docs"}, {"a/b/c.txt", "/d/c.txt"}, {"x/..", "/d/item"}, {"..", "/d/item"}, {"x/.", "/d/item"},
  };
  for (const auto& c : cases) EXPECT_EQ(xfer::archive_item_target("/d", c.inner), c.target) << c.inner;
}
