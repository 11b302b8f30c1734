/*
 * Runs fs::delete_tree, fs::delete_paths and DeleteReport against real temporary trees: folders,
 * symlinks, a FIFO, missing paths, permission refusals and a chain deeper than the open-file
 * limit. Reports are compared as JSON from base::to_json, so the expected text fixes the field
 * names and their order. The permission cases need root: delete_as_nobody forks a child that drops
 * to an unprivileged uid, deletes there and pipes its JSON report back. Without root those tests
 * skip.
 */
#include "fs/delete.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The unprivileged uid and gid the child switches to, also given to fixture files that it must be
// able to remove.
constexpr uid_t kNobody = 65534;

json report_json(const fs::DeleteReport& r) { return json::parse(base::to_json(r)); }

// Permission failures need an unprivileged user: as root nothing is refused. The delete
// runs in a child process that gives up root first; its report comes back as JSON.
json delete_as_nobody(const std::vector<std::string>& paths) {
  // If pipe fails, the function returns a null JSON value.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Groups and gid must change while the process still has root, because after setresuid it
    // could no longer change them. Exit code 3 marks a failed drop for the parent's status check.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(3);
    }
    const std::string text = base::to_json(fs::delete_paths(paths));
    // A short write counts as failure, with exit code 4.
    const bool ok = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(ok ? 0 : 4);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // The read ends at end of file only because the parent closed its own write end above. With that
  // end still open, the loop would wait for ever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Parsing without exceptions turns empty or cut-off text into a discarded value, which then
  // fails the tests' comparisons.
  return json::parse(text, nullptr, false);
}

void give_to_nobody(const std::string& path) { ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path; }

#define REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "switching to an unprivileged user needs root"

}  // namespace

TEST(DeleteTree, FolderFilesLinksAndMissingItems) {
  TempDir t;
  write_file(t / "Docs/a", "1");
  write_file(t / "Docs/b", "2");
  write_file(t / "Docs/c", "3");
  write_file(t / "target/kept", "k");
  ASSERT_EQ(::symlink((t / "target").c_str(), (t / "link").c_str()), 0);
  ASSERT_EQ(::symlink((t / "target").c_str(), (t / "link2").c_str()), 0);
  ASSERT_EQ(::symlink((t / "target").c_str(), (t / "Docs/inner-link").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);

  // One report gathers all five calls. Docs gives 5, then link, link2 and pipe bring it to 8, and
  // the missing path adds neither a removal nor a failure.
  fs::DeleteReport r;
  fs::delete_tree(t / "Docs", r);
  EXPECT_EQ(r.removed, 5u);  // three files, the inner link, the folder
  fs::delete_tree(t / "link", r);
  fs::delete_tree(t / "link2/", r);  // a trailing separator still names the link
  fs::delete_tree(t / "pipe", r);
  fs::delete_tree(t / "never-was", r);
  EXPECT_EQ(report_json(r), json::parse(R"({"removed":8,"failed":0,"placeholders":0,"failures":[]})"));
  // The links were removed, not followed.
  EXPECT_EQ(read_file(t / "target/kept"), "k");
  EXPECT_FALSE(std::filesystem::exists(t / "Docs"));
}

TEST(DeleteTree, ThreeFilesCountFour) {
  TempDir t;
  for (const char* n : {"x/1", "x/2", "x/3"}) write_file(t / n, "");
  // Three files plus their folder give 4.
  EXPECT_EQ(report_json(fs::delete_paths({t / "x"})),
            json::parse(R"({"removed":4,"failed":0,"placeholders":0,"failures":[]})"));
  EXPECT_EQ(report_json(fs::delete_paths({})),
            json::parse(R"({"removed":0,"failed":0,"placeholders":0,"failures":[]})"));
}

TEST(DeleteTree, TwentyFiveStuckFilesListTwentyInOrder) {
  REQUIRE_ROOT();
  TempDir t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  std::vector<std::string> paths;
  // The files are created from f25 down to f1, so the expected order is that of the list passed
  // in. Root owns the locked folder, so the child can remove none of them.
  for (int i = 25; i >= 1; --i) paths.push_back(write_file(t / ("locked/f" + std::to_string(i)), "x"));
  const json r = delete_as_nobody(paths);
  EXPECT_EQ(r["removed"], 0);
  EXPECT_EQ(r["failed"], 25);
  EXPECT_EQ(r["placeholders"], 0);
  ASSERT_EQ(r["failures"].size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(r["failures"][i]["path"], paths[i]);
    EXPECT_EQ(r["failures"][i]["reason"], "Permission denied (os error 13)");
    EXPECT_EQ(r["failures"][i]["placeholder"], false);
  }
}

TEST(DeleteTree, StuckFileInsideFolderIsTheOnlyFailure) {
  REQUIRE_ROOT();
  TempDir t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  std::filesystem::create_directories(t / "area/Docs");
  give_to_nobody(t / "area");
  // Sticky and root's: each user deletes only their own files in it.
  ASSERT_EQ(::chmod((t / "area/Docs").c_str(), 01777), 0);
  for (const char* n : {"area/Docs/a", "area/Docs/b"}) give_to_nobody(write_file(t / n, "mine"));
  write_file(t / "area/Docs/stuck", "root's");
  // The sticky bit lets the unprivileged user remove only a and b. Docs, left non-empty, adds no
  // failure of its own.
  const json r = delete_as_nobody({t / "area/Docs"});
  EXPECT_EQ(r["removed"], 2);
  EXPECT_EQ(r["failed"], 1);
  ASSERT_EQ(r["failures"].size(), 1u);
  EXPECT_EQ(r["failures"][0]["path"], t / "area/Docs/stuck");
  EXPECT_EQ(r["failures"][0]["reason"], "Operation not permitted (os error 1)");
  EXPECT_EQ(read_file(t / "area/Docs/stuck"), "root's");
}

TEST(DeleteTree, FoldersThatCannotBeListed) {
  REQUIRE_ROOT();
  TempDir t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  std::filesystem::create_directories(t / "area/full");
  std::filesystem::create_directories(t / "area/empty");
  give_to_nobody(write_file(t / "area/full/f", "x"));
  for (const char* n : {"area", "area/full", "area/empty"}) give_to_nobody(t / n);
  // Mode 0300 allows write and search but not listing. The empty folder still goes, because its
  // parent area is writable by its owner.
  for (const char* n : {"area/full", "area/empty"}) ASSERT_EQ(::chmod((t / n).c_str(), 0300), 0);
  const json r = delete_as_nobody({t / "area/full", t / "area/empty"});
  EXPECT_EQ(r["removed"], 1);  // the empty one goes
  EXPECT_EQ(r["failed"], 1);
  // The failure is reported on the unlistable folder itself, not on the file inside it.
  EXPECT_EQ(r["failures"][0]["path"], t / "area/full");
  EXPECT_EQ(r["failures"][0]["reason"], "Permission denied (os error 13)");
  EXPECT_FALSE(std::filesystem::exists(t / "area/empty"));
}

TEST(DeleteReport, FailuresBeyondTwentyAreCountedAndPlaceholdersTallied) {
  fs::DeleteReport r;
  // Only i == 21 is a placeholder. With the failure below, 23 are counted, yet the list keeps just
  // /p0 to /p19.
  for (int i = 0; i < 22; ++i) r.fail("/p" + std::to_string(i), "why", i == 21);
  r.fail("/bad\xFFname", "why", false);
  EXPECT_EQ(r.failed, 23u);
  EXPECT_EQ(r.placeholders, 1u);
  ASSERT_EQ(r.failures.size(), 20u);
  EXPECT_EQ(r.failures.back().path, "/p19");
  fs::DeleteReport one;
  one.fail("/bad\xFFname", "why", false);
  // The byte that is not valid UTF-8 comes out replaced, so the JSON text stays valid.
  EXPECT_EQ(base::to_json(one),
            "{\"removed\":0,\"failed\":1,\"placeholders\":0,\"failures\":[{\"path\":\"/bad\xEF\xBF\xBDname\","
            "\"reason\":\"why\",\"placeholder\":false}]}");
}

TEST(DeleteTree, AChainDeeperThanTheOpenFileLimitGoesWhole) {
  TempDir t;
  write_file(t / "outside/kept", "kept");
  constexpr int kDepth = 2000;
  // Made relative to one folder at a time; the link at the bottom points out of the tree.
  std::filesystem::create_directories(t / "chain");
  int at = ::open((t / "chain").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  // Each level is made relative to the one before, since a path spelled from the top would pass
  // 4000 characters (2000 times "/d").
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
    const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
  }
  ASSERT_EQ(::symlinkat((t / "outside").c_str(), at, "link"), 0);
  ::close(at);

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit lower = old;
  // The soft limit becomes 1024, or the hard limit if that is lower. Either way it is under 2000
  // levels, so the delete cannot hold one descriptor per level. The old limit is restored right
  // after the call.
  lower.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
  const fs::DeleteReport r = fs::delete_paths({t / "chain"});
  ::setrlimit(RLIMIT_NOFILE, &old);

  EXPECT_EQ(r.failed, 0u) << (r.failures.empty() ? "" : r.failures.front().path + ": " + r.failures.front().reason);
  EXPECT_EQ(r.removed, kDepth + 2u);  // the folders, the link and "chain"
  EXPECT_FALSE(std::filesystem::exists(t / "chain"));
  EXPECT_EQ(read_file(t / "outside/kept"), "kept");
}
