/*
 * Covers relocate, which moves a download into a destination folder under a free numbered name,
 * and the store's filing and re-verification that build on it. Hooks in RelocateHooks let a test
 * act between steps: before the final rename, or after a copy across volumes, to simulate races
 * and short copies. The Across fixture needs the build folder and /dev/shm on different devices,
 * so that relocate has to copy instead of rename. The last tests check that concurrent
 * file_pending calls file each download once, and that reverify_failed promotes only failed items
 * that are now whole.
 */
#include "rescue/filing.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "media_fixtures.hpp"
#include "rescue/store.hpp"
#include "rescue_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using rescue::Item;
using rescue::ItemState;
namespace fx = rescue_fixtures;
namespace mf = media_fixtures;
namespace fs = std::filesystem;

class RescueFiling : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;

  // Recreates the download each time, so the same name can be filed again after the last copy was
  // moved away.
  std::string download(const std::string& name, const std::string& content = "photo bytes") {
    const std::string path = tmp / ("downloads/" + name);
    fs::create_directories(tmp / "downloads");
    mf::write(path, content);
    return path;
  }

  // Counts every entry in the folder, including leftover temporary files, so an exact count proves
  // nothing partial stayed behind.
  static std::size_t files_in(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
};

TEST_F(RescueFiling, TakenNamesGetTheNextNumber) {
  const std::string dest = tmp / "Photos";
  struct Row {
    std::string name;
    std::vector<std::string> expected;  // the names successive files of this name get
  };
  // Each download's content is the name it should receive, so reading the moved file shows which
  // source went where. The number goes before the last extension ("a.tar.gz" becomes "a.tar
  // (2).gz"), and a leading dot does not start an extension.
  const std::vector<Row> rows = {
      {"IMG_1.jpg", {"IMG_1.jpg", "IMG_1 (2).jpg", "IMG_1 (3).jpg"}},
      {"clip", {"clip", "clip (2)"}},
      {".hidden", {".hidden", ".hidden (2)"}},
      {"a.tar.gz", {"a.tar.gz", "a.tar (2).gz"}},
  };
  for (const auto& row : rows) {
    for (const auto& want : row.expected) {
      const auto moved = rescue::relocate(download(row.name, want), dest);
      ASSERT_TRUE(moved.has_value()) << moved.error();
      EXPECT_EQ(*moved, dest + "/" + want);
      EXPECT_EQ(mf::read(*moved), want);
      // The source is gone after each move.
      EXPECT_FALSE(fs::exists(tmp / ("downloads/" + row.name)));
    }
  }
  // A missing folder is made with its parents.
  const auto deep = rescue::relocate(download("x.jpg"), tmp / "a/b/c");
  EXPECT_EQ(deep.value(), tmp / "a/b/c/x.jpg");
}

TEST_F(RescueFiling, RefusedSources) {
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(tmp / "folder");
  // The link points to a regular file, but the source itself is a link, so it is refused all the
  // same.
  fs::create_symlink(download("real.jpg"), tmp / "link.jpg");
  EXPECT_EQ(rescue::relocate(fifo, tmp / "dest").error(), fifo + ": not a regular file");
  EXPECT_EQ(rescue::relocate(tmp / "folder", tmp / "dest").error(), tmp / "folder: not a regular file");
  EXPECT_EQ(rescue::relocate(tmp / "link.jpg", tmp / "dest").error(), tmp / "link.jpg: not a regular file");
  // An empty path, the root and a path ending in ".." have no usable file name and are refused
  // before the file system is touched.
  EXPECT_EQ(rescue::relocate("", tmp / "dest").error(), "odd download path: ");
  EXPECT_EQ(rescue::relocate("/", tmp / "dest").error(), "odd download path: /");
  EXPECT_EQ(rescue::relocate(tmp / "x/..", tmp / "dest").error(), "odd download path: " + tmp / "x/..");
  // File system errors are reported with the path, the system's message and the errno, here 2 for
  // a missing file and 20 for a plain file used as a folder.
  EXPECT_EQ(rescue::relocate(tmp / "missing.jpg", tmp / "dest").error(),
            tmp / "missing.jpg: No such file or directory (os error 2)");
  mf::write(tmp / "plainfile", "x");
  EXPECT_EQ(rescue::relocate(download("a.jpg"), tmp / "plainfile/sub").error(),
            tmp / "plainfile/sub: Not a directory (os error 20)");
}

// A file that appears at the chosen name after the check is never replaced.
TEST_F(RescueFiling, NameTakenAfterTheCheckIsNotReplaced) {
  const std::string dest = tmp / "Photos";
  fs::create_directories(dest);
  rescue::RelocateHooks hooks;
  bool raced = false;
  // Takes the chosen name once, just before the rename; the flag stops the hook from blocking the
  // retry with the next number.
  hooks.before_rename = [&](const std::string& target) {
    if (raced) return;
    raced = true;
    mf::write(target, "someone else's");
  };
  // relocate must notice the name was taken and move on to "(2)" instead of overwriting the file
  // that appeared.
  const auto moved = rescue::relocate(download("IMG_2.jpg", "mine"), dest, hooks);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(*moved, dest + "/IMG_2 (2).jpg");
  EXPECT_EQ(mf::read(dest + "/IMG_2.jpg"), "someone else's");
  EXPECT_EQ(mf::read(*moved), "mine");
}

// Another volume: the tests' build folder against /dev/shm.
class RescueFilingAcross : public RescueFiling {
 protected:
  std::string other;
  void SetUp() override {
    // The test skips unless OVK_BUILD_DIR exists and sits on a different device than /dev/shm,
    // since only then must relocate copy across volumes.
    struct stat a {
    }, b{};
    const char* build = std::getenv("OVK_BUILD_DIR");
    if (build == nullptr || ::stat(build, &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
      GTEST_SKIP() << "no second volume";
    }
    // Both folders carry the PID so concurrent runs never collide.
    other = std::string(build) + "/rescue-filing-" + std::to_string(::getpid());
    fs::create_directories(other);
    shm_dir = "/dev/shm/ovk-rescue-" + std::to_string(::getpid());
    fs::create_directories(shm_dir);
  }
  // TearDown also runs after a skip in SetUp; the folders are empty strings then, and nothing is
  // removed.
  void TearDown() override {
    if (!other.empty()) fs::remove_all(other);
    if (!shm_dir.empty()) fs::remove_all(shm_dir);
  }
  std::string shm_dir;
};

TEST_F(RescueFilingAcross, CopiesThenRemovesTheSource) {
  const std::string source = shm_dir + "/IMG_9.jpg";
  // 3 << 20 is 3,145,728 bytes, large enough that the copy takes more than a single small write.
  const std::string content(3 << 20, 'p');
  mf::write(source, content);
  mf::write(other + "/IMG_9.jpg", "taken");
  const auto moved = rescue::relocate(source, other);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(*moved, other + "/IMG_9 (2).jpg");
  EXPECT_EQ(mf::read(*moved), content);
  EXPECT_FALSE(fs::exists(source));
  // The existing "taken" file and the new copy are the only two entries, so no temporary file
  // stayed behind.
  EXPECT_EQ(files_in(other), 2u);
}

TEST_F(RescueFilingAcross, FailedCopyLeavesNothing) {
  const std::string source = shm_dir + "/IMG_8.jpg";
  mf::write(source, std::string(100000, 'q'));
  rescue::RelocateHooks hooks;
  // Cuts the copy to 10 bytes after copying, so the size check against the 100,000-byte source
  // must fail.
  hooks.after_copy = [](const std::string& temporary) { fs::resize_file(temporary, 10); };
  const auto moved = rescue::relocate(source, other, hooks);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), other + "/IMG_8.jpg: the copy holds 10 bytes, the download 100000");
  // The truncated copy is removed and the source keeps all 100,000 bytes.
  EXPECT_EQ(files_in(other), 0u) << "no partial file";
  EXPECT_EQ(mf::read(source).size(), 100000u);
}

TEST_F(RescueFilingAcross, ASourceWrittenDuringItsCopyStays) {
  const std::string source = shm_dir + "/IMG_7.jpg";
  const std::string content(100000, 'r');
  mf::write(source, content);
  rescue::RelocateHooks hooks;
  // Appends to the source after its copy is made, imitating a download that is still being
  // written.
  hooks.after_copy = [&](const std::string&) { std::ofstream(source, std::ios::app) << "written meanwhile"; };
  const auto moved = rescue::relocate(source, other, hooks);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(mf::read(*moved), content);
  // A source that changed during its copy is kept with its new bytes instead of being removed; the
  // destination gets only what was copied.
  EXPECT_EQ(mf::read(source), content + "written meanwhile");
}

// Builds a verified item of 10 bytes with the given download path and destination.
Item verified_at(std::string key, std::string local_path, std::string dest_dir) {
  Item i = fx::with_state(fx::item(std::move(key), 10), ItemState::verified);
  i.local_path = std::move(local_path);
  i.dest_dir = std::move(dest_dir);
  return i;
}

TEST_F(RescueFiling, WhatCountsAsFiled) {
  // Inside means a strict descendant compared by path component: Photos2 is not inside Photos, the
  // folder is not inside itself, and a trailing slash on the folder makes no difference.
  EXPECT_TRUE(rescue::lies_inside("/x/Photos/a.jpg", "/x/Photos"));
  EXPECT_TRUE(rescue::lies_inside("/x/Photos/a.jpg", "/x/Photos/"));
  EXPECT_TRUE(rescue::lies_inside("/x/Photos/sub/a.jpg", "/x/Photos"));
  EXPECT_FALSE(rescue::lies_inside("/x/Photos2/a.jpg", "/x/Photos"));
  EXPECT_FALSE(rescue::lies_inside("/x/Photos", "/x/Photos"));
  EXPECT_TRUE(rescue::lies_inside("/a.jpg", "/"));

  auto store = fx::store_with(
      {verified_at("in", "/x/Photos/a.jpg", "/x/Photos"), verified_at("sibling", "/x/Photos2/b.jpg", "/x/Photos")},
      tmp / "f.json");
  // "in" already lies inside its destination, so it counts as filed and next_to_file passes over
  // it to "sibling".
  EXPECT_EQ(store->next_to_file()->media_key, "sibling");
}

TEST_F(RescueFiling, TaskFilesEveryWaitingDownloadOnce) {
  const std::string dest = tmp / "Photos";
  std::vector<Item> items;
  for (int i = 0; i < 30; ++i) {
    const std::string key = "k" + std::to_string(i);
    items.push_back(verified_at(key, download(key + ".jpg"), dest));
  }
  Item deleted = verified_at("gone", download("gone.jpg"), dest);
  deleted.state = ItemState::deleted;
  items.push_back(deleted);
  // The destination sits below a plain file, so moving into it always fails with "Not a
  // directory".
  Item failing = verified_at("bad", download("bad.jpg"), tmp / "downloads/bad.jpg/sub");
  items.push_back(failing);
  auto store = fx::store_with(items, tmp / "f.json");

  std::vector<std::thread> triggers;
  // Six concurrent callers race to file the same items, and the store's filing flag must let
  // exactly one task run.
  for (int t = 0; t < 6; ++t) triggers.emplace_back([&] { rescue::file_pending(store); });
  for (auto& t : triggers) t.join();

  EXPECT_FALSE(store->filing.load());
  // 31 is the 30 verified items plus the deleted one, which is filed too; the failing item adds
  // nothing.
  EXPECT_EQ(files_in(dest), 31u) << "every download filed once, none twice";
  for (const auto& i : store->all()) {
    // A failed item keeps its download path and records the error.
    if (i.media_key == "bad") {
      EXPECT_EQ(i.file_error, tmp / "downloads/bad.jpg/sub: Not a directory (os error 20)");
      EXPECT_EQ(i.local_path, tmp / "downloads/bad.jpg");
      continue;
    }
    EXPECT_EQ(i.file_error, "") << i.media_key;
    EXPECT_EQ(i.local_path, dest + "/" + i.media_key + ".jpg");
  }
  // The failure is not tried again in the same run, and the file on disk matches the store in
  // memory.
  EXPECT_FALSE(store->next_to_file().has_value());
  EXPECT_EQ(fx::on_disk(tmp / "f.json"), store->all());
  // The failure waits for the next load.
  store->load();
  // After reloading the store, the failed item is offered for filing again.
  EXPECT_EQ(store->next_to_file()->media_key, "bad");
}

TEST_F(RescueFiling, SecondTaskEndsAtOnce) {
  auto store = fx::store_with({verified_at("a", download("a.jpg"), tmp / "Photos")}, tmp / "f.json");
  // Marks a task as already running, so this call must return at once: no revision bump and the
  // download stays in place.
  store->filing = true;
  const auto rev = store->revision();
  rescue::file_pending(store);
  EXPECT_EQ(store->revision(), rev);
  EXPECT_TRUE(fs::exists(tmp / "downloads/a.jpg"));
}

TEST_F(RescueFiling, ReverifyFailedAtStartUp) {
  // The movie is complete, and its real size is used as the expected size where a test wants a
  // match.
  const std::string whole =
      download("whole.mp4", mf::ftyp("isom") + mf::box("moov", "m") + mf::box("mdat", std::string(900, 'd')));
  const std::uint64_t size = mf::read(whole).size();
  const auto failed_item = [&](std::string key, std::string path, std::uint64_t size_bytes, std::string verdict) {
    Item i = fx::with_state(fx::item(std::move(key), size_bytes), ItemState::failed);
    i.local_path = std::move(path);
    i.verdict = std::move(verdict);
    i.detail = "earlier";
    i.delete_after = true;
    return i;
  };
  // Five failed items: one that is now whole with the right size and a "truncated" verdict, one
  // whose verdict was a failed download, one with no known size, one whose file is missing, and
  // one expecting 100,000 bytes more than the file has.
  auto store = fx::store_with(
      {failed_item("now-whole", whole, size, "truncated"),
       failed_item("download-failed", whole, size, "download_failed"), failed_item("no-size", whole, 0, "truncated"),
       failed_item("gone", tmp / "downloads/missing.mp4", size, "truncated"),
       failed_item("still-bad", whole, size + 100000, "truncated")},
      tmp / "f.json");
  const auto rev = store->revision();
  // Only "now-whole" passes, and the one change raises the revision by exactly 1.
  EXPECT_EQ(store->reverify_failed(), 1u);
  EXPECT_EQ(store->revision(), rev + 1);
  const auto items = store->all();
  // The promoted item becomes verified with an "ok" verdict, its earlier detail cleared and
  // approved set.
  EXPECT_EQ(items[0].state, ItemState::verified);
  EXPECT_EQ(items[0].verdict, "ok");
  EXPECT_EQ(items[0].detail, "");
  EXPECT_TRUE(items[0].approved);
  // The rest keep their failed state and their "earlier" detail.
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_EQ(items[i].state, ItemState::failed) << items[i].media_key;
    EXPECT_EQ(items[i].detail, "earlier") << items[i].media_key;
  }
  // A second pass finds nothing to promote and leaves the revision alone.
  EXPECT_EQ(store->reverify_failed(), 0u);
  EXPECT_EQ(store->revision(), rev + 1);
}

}  // namespace
