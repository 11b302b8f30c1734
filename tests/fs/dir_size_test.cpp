// Folder sizes on real trees, checked against lstat figures and against du.
#include "fs/dir_size.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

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
