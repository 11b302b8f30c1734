// Folder sizes on real trees, checked against lstat figures and against du.
#include "fs/dir_size.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

using testing_support::blocks_of;
using testing_support::run_capture;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

std::uint64_t du_bytes(const std::string& path) {
  return std::stoull(run_capture("du -s -B512 '" + path + "' | cut -f1")) * 512;
}

}  // namespace

TEST(DiskUsage, CountsBlocksOnceAndNeverFollowsLinks) {
  TempDir t;
  const std::string r = t / "tree";
  write_file(r + "/a.bin", std::string(10000, 'a'));
  write_file(r + "/sub/b.bin", std::string(5000, 'b'));
  write_file(r + "/sub/deeper/c.bin", std::string(70000, 'c'));
  ASSERT_EQ(::mkdir((r + "/empty").c_str(), 0755), 0);
  ASSERT_EQ(::link((r + "/a.bin").c_str(), (r + "/sub/a-again.bin").c_str()), 0);
  // A link to a big file outside the tree and a link to a folder: only the links count.
  write_file(t / "outside/big.bin", std::string(1 << 20, 'x'));
  ASSERT_EQ(::symlink((t / "outside/big.bin").c_str(), (r + "/big.link").c_str()), 0);
  ASSERT_EQ(::symlink((t / "outside").c_str(), (r + "/folder.link").c_str()), 0);
  // Its other name lies outside the tree: counted once all the same.
  write_file(r + "/shared.bin", std::string(3000, 's'));
  ASSERT_EQ(::link((r + "/shared.bin").c_str(), (t / "outside/shared.bin").c_str()), 0);

  std::uint64_t expected = 0;
  for (const char* p : {"", "/sub", "/sub/deeper", "/empty", "/a.bin", "/sub/b.bin", "/sub/deeper/c.bin", "/big.link",
                        "/folder.link", "/shared.bin"})
    expected += blocks_of(r + p);

  const fs::DirSize s = fs::disk_usage(r);
  EXPECT_EQ(s.files, 6u);  // a (once), b, c, two links, shared
  EXPECT_EQ(s.bytes, expected);
  // du counts the same way: allocated blocks, hard links once, links not followed.
  EXPECT_EQ(s.bytes, du_bytes(r));
}

TEST(DiskUsage, SingleObjectsAndMissingPaths) {
  TempDir t;
  write_file(t / "file.bin", std::string(9000, 'f'));
  ASSERT_EQ(::mkdir((t / "empty").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((t / "empty").c_str(), (t / "folder.link").c_str()), 0);

  struct Case {
    std::string path;
    std::uint64_t files;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {t / "missing", 0, 0},
      {"", 0, 0},
      {std::string(t / "file.bin") + std::string(1, '\0'), 0, 0},
      {t / "file.bin", 1, blocks_of(t / "file.bin")},
      {t / "empty", 0, blocks_of(t / "empty")},
      // The root itself is not followed either.
      {t / "folder.link", 1, blocks_of(t / "folder.link")},
  };
  for (const auto& c : cases) {
    const fs::DirSize s = fs::disk_usage(c.path);
    EXPECT_EQ(s.files, c.files) << c.path;
    EXPECT_EQ(s.bytes, c.bytes) << c.path;
  }
}

TEST(DiskUsage, WideTreeWalkedInParallelAgreesWithDuAndFind) {
  TempDir t;
  const std::string r = t / "wide";
  for (int d = 0; d < 60; ++d) {
    for (int f = 0; f < 40; ++f) {
      const std::string p = r + "/d" + std::to_string(d) + "/e" + std::to_string(f % 4) + "/f" + std::to_string(f);
      write_file(p, std::string(static_cast<std::size_t>((d * 131 + f * 977) % 20000), 'w'));
      // Hard links between folders read by different threads still count once.
      if (f == 7 && d > 0) {
        ASSERT_EQ(::link(p.c_str(), (r + "/d0/e0/from" + std::to_string(d)).c_str()), 0);
      }
    }
  }
  const fs::DirSize s = fs::disk_usage(r);
  EXPECT_EQ(s.bytes, du_bytes(r));
  EXPECT_EQ(s.files, std::stoull(run_capture("find '" + r + "' ! -type d -printf '%i\\n' | sort -u | wc -l")));
  for (int i = 0; i < 5; ++i) {
    const fs::DirSize again = fs::disk_usage(r);
    EXPECT_EQ(again.files, s.files);
    EXPECT_EQ(again.bytes, s.bytes);
  }
}

TEST(DiskUsage, StaysOnTheRootsVolume) {
  TempDir t;
  write_file(t / "tree/a.bin", std::string(5000, 'a'));
  ASSERT_EQ(::mkdir((t / "tree/mnt").c_str(), 0755), 0);
  const fs::DirSize before = fs::disk_usage(t / "tree");
  if (::mount("ovk-test", (t / "tree/mnt").c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(t / "tree/mnt/inside.bin", std::string(100000, 'i'));
  const fs::DirSize after = fs::disk_usage(t / "tree");
  ::umount((t / "tree/mnt").c_str());
  // The mount point's own directory belongs to the other volume and is left out too.
  EXPECT_EQ(after.files, 1u);
  EXPECT_EQ(after.bytes, before.bytes - blocks_of(t / "tree/mnt"));
}

namespace {

// The figures one plain recursive walk gives, as a reader without access to the folders
// in `closed` sees the tree: such a folder's own blocks count, nothing inside it does.
fs::DirSize walk_alone(const std::string& dir, const std::set<std::string>& closed, std::set<ino_t>& seen) {
  fs::DirSize s;
  if (closed.contains(dir)) return s;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string p = e.path().string();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !seen.insert(st.st_ino).second) continue;
    s.bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (S_ISDIR(st.st_mode)) {
      const fs::DirSize inner = walk_alone(p, closed, seen);
      s.files += inner.files;
      s.bytes += inner.bytes;
    } else {
      ++s.files;
    }
  }
  return s;
}

}  // namespace

TEST(DiskUsage, ParallelWalkSeesWhatOneReaderSeesOfLinksAndClosedFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to size the tree as another user";
  TempDir t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  const std::string r = t / "tree";
  // Enough folders that several walkers share them; hard links join folders that
  // different walkers read.
  for (int d = 0; d < 24; ++d) {
    for (int e = 0; e < 3; ++e) {
      for (int f = 0; f < 6; ++f) {
        const std::string dir = r + "/d" + std::to_string(d) + "/e" + std::to_string(e);
        write_file(dir + "/f" + std::to_string(f),
                   std::string(static_cast<std::size_t>((d * 37 + e * 11 + f) * 613), 'z'));
      }
    }
    if (d > 0) {
      const std::string first = r + "/d0/e0/f" + std::to_string(d % 6);
      ASSERT_EQ(::link(first.c_str(), (r + "/d" + std::to_string(d) + "/e1/linked").c_str()), 0);
    }
  }
  write_file(t / "outside/big.bin", std::string(1 << 20, 'x'));
  ASSERT_EQ(::symlink((t / "outside/big.bin").c_str(), (r + "/d1/big.link").c_str()), 0);
  ASSERT_EQ(::symlink((r + "/d2").c_str(), (r + "/d1/folder.link").c_str()), 0);
  ASSERT_EQ(::symlink((r + "/gone").c_str(), (r + "/d1/dangling.link").c_str()), 0);
  // Closed to the reader: not readable at all; listable but not searchable; searchable
  // but not listable. One holds the other name of a file that is seen elsewhere.
  const std::set<std::string> closed = {r + "/d2/locked", r + "/d4/blind", r + "/d5/unlisted"};
  for (const auto& dir : closed) write_file(dir + "/inside.bin", std::string(200000, 'c'));
  ASSERT_EQ(::link((r + "/d3/e0/f0").c_str(), (r + "/d2/locked/f0-again").c_str()), 0);
  ASSERT_EQ(::chmod((r + "/d2/locked").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((r + "/d4/blind").c_str(), 0704), 0);
  ASSERT_EQ(::chmod((r + "/d5/unlisted").c_str(), 0701), 0);

  std::set<ino_t> seen;
  fs::DirSize expected = walk_alone(r, closed, seen);
  expected.bytes += blocks_of(r);
  ASSERT_GT(expected.files, 24u * 3 * 6);

  const std::string as_reader = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string tool = testing_support::build_path("tools/ovk-invoke");
  const std::string command = as_reader + tool + " dir_size '{\"path\":\"" + r + "\"}'";
  // The walkers meet the folders in a different order every time; the figures stay.
  for (int i = 0; i < 5; ++i) {
    int status = -1;
    const std::string out = run_capture(command, &status);
    ASSERT_EQ(status, 0) << out;
    const auto got = nlohmann::json::parse(out);
    EXPECT_EQ(got["files"].get<std::uint64_t>(), expected.files) << out;
    EXPECT_EQ(got["bytes"].get<std::uint64_t>(), expected.bytes) << out;
  }
  // du, as the same reader, counts the same blocks (it complains of the closed folders).
  EXPECT_EQ(std::stoull(run_capture(as_reader + "du -s -B512 '" + r + "' 2>/dev/null | cut -f1")) * 512,
            expected.bytes);
}
