// plan_transfer and start_transfer through the real router: plans, copies and moves
// on real folders, with the events the page would receive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "capture.hpp"
#include "fs/copy_engine.hpp"
#include "support/temp_dir.hpp"
#include "xfer/local_job.hpp"
#include "xfer/plan_transfer.hpp"

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using xfer_test::done_failed;
using xfer_test::done_ok;
using xfer_test::Json;

namespace {

namespace stdfs = std::filesystem;

// Every file under `root` (relative path -> contents); folders as "<path>/".
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    const auto rel = stdfs::relative(e.path(), root).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + stdfs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = read_file(e.path());
    }
  }
  return out;
}

ino_t inode_of(const std::string& path) {
  struct stat s {};
  EXPECT_EQ(::lstat(path.c_str(), &s), 0) << path;
  return s.st_ino;
}

// A file of `mib` MiB whose bytes are not zero (so no copy can skip them as a hole).
void write_big(const std::string& path, int mib) {
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 23);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < mib; ++i) ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  ::close(fd);
}

using Plans = xfer_test::Transfers;
using Copies = xfer_test::Transfers;

}  // namespace

TEST_F(Plans, CountsFilesAndFindsConflicts) {
  TempDir t;
  write_file(t / "src/a.txt", "aaa");
  write_file(t / "src/sub/b.txt", "bbbbb");
  write_file(t / "src/sub/c.txt", "c");
  stdfs::create_directories(t / "src/empty");
  stdfs::create_symlink("sub/b.txt", t / "src/link");  // counts its length (9), shows b.txt's size
  write_file(t / "dest/src/a.txt", "old a, longer");
  write_file(t / "dest/src/sub/b.txt", "old");
  stdfs::create_directories(t / "dest/src/link");   // a folder where a file goes still conflicts
  stdfs::create_directories(t / "dest/src/empty");  // a folder on both sides is no conflict
  write_file(t / "one.txt", "12");

  const Json p = plan({t / "src", t / "one.txt"}, t / "dest");
  ASSERT_TRUE(p.is_object()) << p;
  EXPECT_EQ(p["total_files"], 5);
  EXPECT_EQ(p["total_bytes"], 3 + 5 + 1 + 9 + 2);
  EXPECT_EQ(p["remote"], false);
  std::map<std::string, Json> by_dest;
  for (const auto& c : p["conflicts"]) by_dest[c["dest"]] = c;
  ASSERT_EQ(by_dest.size(), 3u) << p;
  const auto& a = by_dest[t / "dest/src/a.txt"];
  EXPECT_EQ(a["name"], "a.txt");
  EXPECT_EQ(a["is_dir"], false);
  EXPECT_EQ(a["src_size"], 3);
  EXPECT_EQ(a["dest_size"], 13);
  EXPECT_GT(a["src_mtime_ms"].get<std::uint64_t>(), 1'600'000'000'000u);
  EXPECT_GT(a["dest_mtime_ms"].get<std::uint64_t>(), 1'600'000'000'000u);
  EXPECT_EQ(by_dest[t / "dest/src/sub/b.txt"]["dest_size"], 3);
  const auto& link = by_dest[t / "dest/src/link"];
  EXPECT_EQ(link["name"], "link");
  EXPECT_EQ(link["src_size"], 5);
  EXPECT_EQ(link["is_dir"], false);

  // Without conflicts the list is empty, not null; a linked destination folder is fine.
  stdfs::create_directory_symlink(t / "dest", t / "dest-link");
  EXPECT_EQ(plan({t / "one.txt"}, t / "dest-link"),
            Json::parse(R"({"total_files":1,"total_bytes":2,"conflicts":[],"remote":false})"));
}

TEST_F(Plans, Refusals) {
  TempDir t;
  write_file(t / "a/b.txt", "b");
  write_file(t / "a/sub/c.txt", "c");
  write_file(t / "file", "f");
  stdfs::create_directory_symlink(t / "a", t / "a-link");
  struct Case {
    std::vector<std::string> sources;
    std::string dest, error;
  } cases[] = {
      {{t / "a/b.txt"}, t / "file", "Destination is not a directory: " + t / "file"},
      {{t / "a/b.txt"}, t / "missing", "Destination is not a directory: " + t / "missing"},
      {{"/"}, t.path(), "bad source path: /"},
      {{t / "a/.."}, t.path(), "bad source path: " + t / "a/.."},
      {{t / "a/b.txt"}, t / "a", "Source and destination are the same"},
      {{t / "a/b.txt"}, t / "a-link", "Source and destination are the same"},
      {{t / "a"}, t / "a/sub", t / "a" + ": a folder cannot be copied or moved into itself"},
      {{t / "a"}, t / "a", t / "a" + ": a folder cannot be copied or moved into itself"},
      {{t / "file", t / "gone"}, t / "a", t / "gone" + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.sources, c.dest), Json(c.error)) << c.sources[0] << " " << c.dest;
  // A remote path on either side goes to the remote planner, which asks the connection.
  app.config = t.path();
  EXPECT_EQ(plan({"ovk://c1/x"}, t.path()), Json("No connection named c1"));
  EXPECT_EQ(plan({t / "file"}, "ovk://c1/"), Json("No connection named c1"));
}

// Relative paths would resolve against the working folder, and photos:// is no folder
// at all: both are refused by the plan and by the start, before anything is touched.
TEST_F(Plans, RelativeAndPhotosPathsAreRefusedByPlanAndStart) {
  TempDir t;
  write_file(t / "src/a.txt", "a");
  stdfs::create_directories(t / "dest");
  stdfs::create_directories(t / "cwd");
  write_file(t / "cwd/a.txt", "relative a");
  const auto before = tree(t.path());
  const auto old_cwd = stdfs::current_path();
  stdfs::current_path(t / "cwd");
  struct Case {
    std::vector<std::string> sources;
    std::string dest, error;
  } cases[] = {
      {{t / "src/a.txt"}, "photos://", "photos://: files cannot be copied or moved into the photo library here"},
      {{t / "src/a.txt"}, "photos://x", "photos://x: files cannot be copied or moved into the photo library here"},
      {{t / "src/a.txt"}, "reldir", "reldir: not an absolute path"},
      {{t / "src/a.txt"}, "./", "./: not an absolute path"},
      {{t / "src/a.txt"}, "", ": not an absolute path"},
      {{"a.txt"}, t / "dest", "a.txt: not an absolute path"},
      {{t / "src/a.txt", "sub/../a.txt"}, t / "dest", "sub/../a.txt: not an absolute path"},
      {{"photos://a.txt"}, t / "dest", "photos://a.txt: items of the photo library cannot be copied or moved here"},
      {{"photos://a.txt"}, "ovk://c1/", "photos://a.txt: items of the photo library cannot be copied or moved here"},
      {{"ovk://c1/x"}, "rel", "rel: not an absolute path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan(c.sources, c.dest), Json(c.error)) << c.sources[0] << " -> " << c.dest;
    for (const std::string op : {"copy", "move"}) {
      const auto r = call("start_transfer", {{"op", op},
                                             {"sources", c.sources},
                                             {"destDir", c.dest},
                                             {"decisions", Json::object()},
                                             {"totalFiles", 1},
                                             {"totalBytes", 1}});
      EXPECT_FALSE(r.ok()) << op << " " << c.sources[0] << " -> " << c.dest << ": " << r.body;
      EXPECT_EQ(r.body, c.error) << op << " " << c.sources[0] << " -> " << c.dest;
    }
  }
  // Nothing was registered: the next transfer gets the first id, and when it is over the
  // working folder and the sources are as they were, only its copy added.
  const auto id = start("copy", {t / "src/a.txt"}, t / "dest");
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(wait_done(id)["ok"], true);
  stdfs::current_path(old_cwd);
  auto expected = before;
  expected["dest/a.txt"] = "a";
  EXPECT_EQ(tree(t.path()), expected);
  EXPECT_EQ(app.delivered.size(), events_of(id, "transfer-done").size() + events_of(id, "transfer-progress").size());
}

TEST_F(Copies, TreeWithDecisionsGivesExactlyTheExpectedFiles) {
  TempDir t;
  write_file(t / "src/skip.txt", "new skip");
  write_file(t / "src/sub/both.txt", "new both");
  write_file(t / "src/sub/over.txt", "new over");
  write_file(t / "src/sub/odd.txt", "new odd");
  write_file(t / "src/fresh.txt", "fresh");
  stdfs::create_directories(t / "src/empty");
  write_file(t / "dest/src/skip.txt", "old skip");
  write_file(t / "dest/src/sub/both.txt", "old both");
  write_file(t / "dest/src/sub/over.txt", "old over");
  write_file(t / "dest/src/sub/odd.txt", "old odd");

  const Json p = plan({t / "src"}, t / "dest");
  ASSERT_EQ(p["conflicts"].size(), 4u) << p;
  const Json decisions = {{t / "dest/src/skip.txt", "skip"},
                          {t / "dest/src/sub/both.txt", "keep_both"},
                          {t / "dest/src/sub/over.txt", "overwrite"},
                          {t / "dest/src/sub/odd.txt", "Skip"},  // not a decision: overwrites
                          {t / "dest/src/unrelated", "skip"}};
  const auto id = start("copy", {t / "src"}, t / "dest", decisions, p["total_files"], p["total_bytes"]);
  EXPECT_EQ(wait_done(id), done_ok(id, 1));
  EXPECT_EQ(tree(t / "dest/src"), (std::map<std::string, std::string>{
                                      {"empty/", ""},
                                      {"fresh.txt", "fresh"},
                                      {"skip.txt", "old skip"},
                                      {"sub/", ""},
                                      {"sub/both.txt", "old both"},
                                      {"sub/both (2).txt", "new both"},
                                      {"sub/over.txt", "new over"},
                                      {"sub/odd.txt", "new odd"},
                                  }));
  EXPECT_EQ(tree(t / "src").size(), 7u);  // a copy leaves the sources

  // Progress: the page's totals unchanged, counters growing, no faster than every 80 ms.
  const auto progress = events_of(id, "transfer-progress");
  ASSERT_FALSE(progress.empty());
  std::uint64_t files = 0, bytes = 0;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    const auto& e = progress[i].payload;
    EXPECT_EQ(e["total_files"], p["total_files"]);
    EXPECT_EQ(e["total_bytes"], p["total_bytes"]);
    EXPECT_GE(e["done_files"].get<std::uint64_t>(), files);
    EXPECT_GE(e["done_bytes"].get<std::uint64_t>(), bytes);
    files = e["done_files"];
    bytes = e["done_bytes"];
    EXPECT_TRUE(e["current"].get<std::string>().starts_with(t / "dest/src/")) << e;
  }
  EXPECT_LE(files, p["total_files"].get<std::uint64_t>());
  EXPECT_LE(bytes, p["total_bytes"].get<std::uint64_t>());
}

TEST_F(Copies, CountersEndAtThePlansTotals) {
  TempDir t;
  for (int i = 0; i < 40; ++i)
    write_file(t / ("src/d" + std::to_string(i % 4) + "/f" + std::to_string(i)), std::string(100 + i, 'x'));
  write_file(t / "src/top.bin", std::string(3 << 20, 'y'));
  write_file(t / "dest/src/d1/f1", "old");
  write_file(t / "dest/src/d2/f2", "old");
  write_file(t / "dest/src/top.bin", "old");
  const auto p = xfer::plan_local({t / "src"}, t / "dest");
  ASSERT_TRUE(p) << p.error();
  fs::Job job;
  job.decisions = fs::decode_decisions({{t / "dest/src/d1/f1", "skip"}, {t / "dest/src/d2/f2", "keep_both"}});
  std::uint64_t calls = 0;
  const auto trash = platform::make_desktop_trash();  // a copy never asks it
  const auto st = xfer::transfer_local(
      "copy", {t / "src"}, t / "dest", job, [&](fs::Job&, const std::string&) { ++calls; }, *trash);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(job.done_files, p->total_files);
  EXPECT_EQ(job.done_bytes, p->total_bytes);
  EXPECT_EQ(job.skipped, 1u);
  EXPECT_GE(calls, 40u + 3u);  // every file finished, every chunk of the big one
}

TEST_F(Copies, EventsPerTransfer) {
  TempDir t;
  write_file(t / "small.txt", "hello");
  write_file(t / "dest/small.txt", "there");
  stdfs::create_directories(t / "out");

  // One small file: one progress event (after its one chunk; the call at its end falls
  // inside the interval), then the end.
  const auto one = start("copy", {t / "small.txt"}, t / "out", Json::object(), 1, 5);
  EXPECT_EQ(wait_done(one), done_ok(one));
  auto progress = events_of(one, "transfer-progress");
  // A last flush that takes long (a busy disk) adds one event saying so, and only then.
  if (!progress.empty() && progress.back().payload.value("finishing", false)) {
    EXPECT_EQ(progress.back().payload.at("done_files"), 1);
    EXPECT_EQ(progress.back().payload.at("done_bytes"), 5);
    progress.pop_back();
  }
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload,
            Json::parse(R"({"id":)" + std::to_string(one) +
                        R"(,"done_files":0,"done_bytes":5,"total_files":1,"total_bytes":5,"current":")" +
                        t / "out/small.txt" + R"("})"));

  // Its only file skipped: no progress at all.
  const auto skipped = start("copy", {t / "small.txt"}, t / "dest", {{t / "dest/small.txt", "skip"}});
  EXPECT_EQ(wait_done(skipped), done_ok(skipped, 1));
  EXPECT_TRUE(events_of(skipped, "transfer-progress").empty());
  EXPECT_EQ(read_file(t / "dest/small.txt"), "there");

  // Ids count up; nothing to do ends at once; "Move" is not "move".
  EXPECT_EQ(skipped, one + 1);
  const auto empty = start("copy", {}, t / "out");
  EXPECT_EQ(wait_done(empty), done_ok(empty));
  const auto upper = start("Move", {t / "small.txt"}, t / "dest", {{t / "dest/small.txt", "overwrite"}});
  EXPECT_EQ(wait_done(upper), done_ok(upper));
  EXPECT_EQ(read_file(t / "small.txt"), "hello");
  EXPECT_EQ(read_file(t / "dest/small.txt"), "hello");
}

TEST_F(Copies, ProgressIsThrottled) {
  TempDir t;
  for (int i = 0; i < 300; ++i) write_file(t / ("src/f" + std::to_string(i)), std::string(4096, 'z'));
  write_big(t / "src/big.bin", 96);
  const auto id = start("copy", {t / "src"}, t / "dest");
  EXPECT_EQ(wait_done(id), done_ok(id));
  const auto progress = events_of(id, "transfer-progress");
  ASSERT_FALSE(progress.empty());
  // Stamped when emitted: an unthrottled stream is far denser (one event per chunk or
  // file). The sender's scheduling between the throttle's decision and the emit can bring
  // two neighbours closer than 80 ms on a loaded machine, so the bound is on the count
  // over the whole span: at most one event per 80 ms, plus the first.
  const auto span = progress.back().emitted - progress.front().emitted;
  EXPECT_LE(progress.size(), static_cast<std::size_t>(span / 80ms) + 2) << "over " << span.count() << " ns";
}

TEST_F(Copies, CancelDuringALargeFileLeavesEachDestinationCompleteOrAsItWas) {
  TempDir t;
  write_big(t / "big.bin", 256);
  struct Case {
    std::string name;
    bool existing;
  } cases[] = {{"new destination", false}, {"existing destination", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = t / ("dest-" + std::to_string(c.existing));
    write_file(dest + "/done.txt", "finished earlier");
    if (c.existing) write_file(dest + "/big.bin", "the old big file");
    const auto id = start("copy", {t / "big.bin"}, dest);
    ASSERT_TRUE(testing_support::run_until([&] { return !events_of(id, "transfer-progress").empty(); }));
    EXPECT_TRUE(call("cancel_transfer", {{"id", id}}).ok());
    EXPECT_EQ(wait_done(id),
              Json::parse(R"({"ok":false,"cancelled":true,"error":null,"skipped":0,"id":)" + std::to_string(id) + "}"));
    std::map<std::string, std::string> expected{{"done.txt", "finished earlier"}};
    if (c.existing) expected["big.bin"] = "the old big file";
    EXPECT_EQ(tree(dest), expected);  // no partial file, no temporary sibling
  }
}

TEST_F(Copies, RefusesItemsLandingOnThemselves) {
  TempDir t;
  write_file(t / "a/b.txt", "keep me");
  write_file(t / "a/sub/c.txt", "c");
  stdfs::create_directory_symlink(t / "a", t / "a-link");
  const auto before = tree(t / "a");
  const std::string into = t / "a" + ": a folder cannot be copied or moved into itself";
  struct Case {
    std::string op, source, dest, error;
  } cases[] = {
      {"copy", t / "a/b.txt", t / "a", "Source and destination are the same"},
      {"copy", t / "a/b.txt", t / "a-link", "Source and destination are the same"},
      {"move", t / "a/b.txt", t / "a-link", "Source and destination are the same"},
      {"copy", t / "a", t / "a/sub", into},
      {"move", t / "a", t / "a/sub", into},
      {"move", t / "a", t / "a-link/sub/new", into},
      {"copy", t / "a", t / "a", into},
  };
  for (const auto& c : cases) {
    const auto id = start(c.op, {c.source}, c.dest);
    EXPECT_EQ(wait_done(id), done_failed(id, c.error)) << c.op << " " << c.source << " " << c.dest;
    EXPECT_EQ(tree(t / "a"), before);
  }
}

TEST_F(Copies, FailuresArriveInTransferDone) {
  TempDir t;
  write_file(t / "src/one.txt", "1");
  write_file(t / "src/two.txt", "2");
  stdfs::create_directories(t / "dest");
  // A source that vanished between the plan and the start.
  const Json p = plan({t / "src/one.txt", t / "src/two.txt"}, t / "dest");
  ASSERT_EQ(p["total_files"], 2);
  stdfs::remove(t / "src/two.txt");
  const auto id = start("copy", {t / "src/one.txt", t / "src/two.txt"}, t / "dest", Json::object(), 2, 2);
  EXPECT_EQ(wait_done(id), done_failed(id, t / "src/two.txt" + ": No such file or directory (os error 2)"));
  EXPECT_EQ(read_file(t / "dest/one.txt"), "1");  // what came before stays done

  const auto root = start("copy", {"/"}, t / "dest");
  EXPECT_EQ(wait_done(root), done_failed(root, "bad source path: /"));

  // A remote place on either side goes to the remote task: the id comes back at once and
  // the end, here the connection's refusal, is an event.
  app.config = t.path();
  for (const auto& [sources, dest] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"ovk://c1/a.txt"}, t / "dest"}, {{t / "src/one.txt"}, "ovk://c1/dir"}}) {
    const auto remote = start("copy", sources, dest);
    EXPECT_EQ(wait_done(remote), done_failed(remote, "No connection named c1"));
  }
  EXPECT_EQ(read_file(t / "src/one.txt"), "1");
}

TEST_F(Copies, MoveWithinOneFileSystemIsARename) {
  TempDir t;
  write_file(t / "src/file.txt", "f");
  write_file(t / "src/folder/inner.txt", "i");
  ::chmod((t / "src/file.txt").c_str(), 0600);
  const auto file_inode = inode_of(t / "src/file.txt");
  const auto folder_inode = inode_of(t / "src/folder");
  stdfs::create_directories(t / "dest");
  const auto id = start("move", {t / "src/file.txt", t / "src/folder"}, t / "dest", Json::object(), 2, 2);
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(inode_of(t / "dest/file.txt"), file_inode);
  EXPECT_EQ(inode_of(t / "dest/folder"), folder_inode);
  EXPECT_EQ(stdfs::status(t / "dest/file.txt").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(tree(t / "src"), (std::map<std::string, std::string>{}));
  EXPECT_EQ(read_file(t / "dest/folder/inner.txt"), "i");
}
