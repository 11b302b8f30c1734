// Which reported paths open as downloads: by either walk, only regular files reached from
// the accepted folder without a link on the way; and which folder is accepted.
#include "rescue/download_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "media_fixtures.hpp"
#include "rescue/listener_file.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
namespace mf = media_fixtures;
using rescue::Walk;

// Every test runs once for each walk; the fixture builds real files, symbolic links and a FIFO
// under the temporary folder.
class DownloadPath : public ::testing::TestWithParam<Walk> {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "dl/sub/deeper");
    fs::create_directories(tmp / "dl2");
    fs::create_directories(tmp / "outside");
    // Each file holds the 5 bytes "bytes", which the read check after opening relies on.
    for (const char* f : {"dl/a.jpg", "dl/sub/b.jpg", "dl/sub/deeper/c.jpg", "dl2/d.jpg", "outside/e.jpg"}) {
      mf::write(tmp / f, "bytes");
    }
    // Three links test link handling: dl/link.jpg points to a file outside, dl/linked to the
    // folder outside, and via to dl itself.
    fs::create_symlink(tmp / "outside/e.jpg", tmp / "dl/link.jpg");
    fs::create_symlink(tmp / "outside", tmp / "dl/linked");
    fs::create_symlink(tmp / "dl", tmp / "via");
    ::mkfifo((tmp / "dl/fifo.jpg").c_str(), 0600);
  }
  testing_support::TempDir tmp;
};

TEST_P(DownloadPath, OpensOnlyWhatLiesBeneathWithoutALink) {
  struct Row {
    std::string path;
    std::string folder;
    bool opens;
  };
  const std::string dl = tmp / "dl";
  // Each row gives a path, the accepted folder and whether it should open. Empty and "."
  // components pass, but ".." is refused even when it ends inside the folder, and so are a link on
  // the way below the folder, a FIFO, folders, missing files and relative paths or folders.
  const Row rows[] = {
      {dl + "/a.jpg", dl, true},
      {dl + "/sub/deeper/c.jpg", dl, true},
      {dl + "//sub/./b.jpg", dl, true},
      {dl + "/a.jpg", dl + "/", true},
      // The folder itself may be reached through a link, and named either way.
      {tmp / "via/sub/b.jpg", tmp / "via", true},
      {dl + "/sub/b.jpg", tmp / "via", true},
      {tmp / "via/a.jpg", dl, false},
      {dl + "/link.jpg", dl, false},
      {dl + "/linked/e.jpg", dl, false},
      {dl + "/sub/../a.jpg", dl, false},
      {dl + "/sub/../../outside/e.jpg", dl, false},
      {dl + "/fifo.jpg", dl, false},
      {dl + "/sub", dl, false},
      {dl, dl, false},
      {tmp / "dl2/d.jpg", dl, false},
      {tmp / "outside/e.jpg", dl, false},
      {dl + "/missing.jpg", dl, false},
      {"dl/a.jpg", dl, false},
      {dl + "/a.jpg", "relative", false},
      {dl + "/a.jpg", tmp / "gone", false},
  };
  // Opening must succeed or fail alike under both walks, because one table serves both.
  for (const auto& row : rows) {
    auto opened = rescue::open_download(row.path, row.folder, GetParam());
    EXPECT_EQ(opened.has_value(), row.opens) << row.path << " in " << row.folder;
    if (!opened) {
      // Every refusal carries the same message, so a caller cannot learn why a path was refused.
      EXPECT_EQ(opened.error(), rescue::kDownloadPathRefused);
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::stat(row.path.c_str(), &st), 0);
    // The identity must be the device and inode of the file the path names, so it refers to the
    // descriptor that was opened.
    EXPECT_EQ(opened->id, (rescue::FileIdentity{st.st_dev, st.st_ino})) << row.path;
    char buf[8];
    // Asking for 8 bytes returns 5, so the descriptor reads the whole file from the start.
    EXPECT_EQ(::pread(opened->fd.get(), buf, sizeof buf, 0), 5) << row.path;
  }
}

// The name generator gives the two instances readable suffixes, best and by_component.
INSTANTIATE_TEST_SUITE_P(Walks, DownloadPath, ::testing::Values(Walk::best, Walk::by_component),
                         [](const auto& row) { return row.param == Walk::best ? "best" : "by_component"; });

// HOME and XDG_CONFIG_HOME are changed for the whole process and are not restored.
TEST(AcceptedFolder, ChosenWhileItIsAFolderElseTheDefaultAndSaySo) {
  const testing_support::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  const std::string config = home / ".config/app";
  fs::create_directories(config);
  fs::create_directories(home / "Pictures/browser");
  mf::write(home / "plain", "x");

  // With nothing saved, the folder is HOME/Downloads, no choice is reported and there is no
  // fallback.
  auto got = rescue::accepted_download_folder(config);
  EXPECT_EQ(got.folder, home / "Downloads");
  EXPECT_EQ(got.chosen, "");
  EXPECT_FALSE(got.fell_back);

  EXPECT_TRUE(rescue::save_download_folder(config, home / "Pictures/browser").has_value());
  got = rescue::accepted_download_folder(config);
  EXPECT_EQ(got.folder, home / "Pictures/browser");
  EXPECT_FALSE(got.fell_back);
  // Asking for a token after saving must keep the saved folder.
  const auto token = rescue::token_for(config);
  ASSERT_TRUE(token);
  EXPECT_EQ(rescue::load_download_folder(config), home / "Pictures/browser") << "a token renewal keeps the folder";

  // A saved folder that is missing, a plain file or a relative path gives HOME/Downloads, reports
  // what was chosen and sets fell_back.
  for (const std::string& gone : {home / "Pictures/removed", home / "plain", std::string("relative/dir")}) {
    EXPECT_TRUE(rescue::save_download_folder(config, gone).has_value());
    got = rescue::accepted_download_folder(config);
    EXPECT_EQ(got.folder, home / "Downloads") << gone;
    EXPECT_EQ(got.chosen, gone);
    EXPECT_TRUE(got.fell_back) << gone;
  }
  // A download_dir that is not a string counts as no choice at all: the default comes back without
  // fell_back.
  mf::write(config + "/bridge-token.json", R"({"download_dir":42})");
  got = rescue::accepted_download_folder(config);
  EXPECT_EQ(got.folder, home / "Downloads");
  EXPECT_FALSE(got.fell_back);
}

}  // namespace
