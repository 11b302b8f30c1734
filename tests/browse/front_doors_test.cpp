// The panel's front doors: where each kind of panel path goes, for listing, sizing and
// reading, on real folders made by each test.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config_dir.hpp"
#include "browse/branch.hpp"
#include "browse/dir_size.hpp"
#include "browse/list_dir.hpp"
#include "browse/list_first_screen.hpp"
#include "browse/read_slice.hpp"
#include "support/temp_dir.hpp"

using testing_support::blocks_of;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The connections as the headless tools see them: the user's config folder, no secrets.
conn::Context connections() { return {.config_dir = &base::app_config_dir, .secrets = nullptr}; }

}  // namespace

TEST(BranchOf, DecidesOnTheTextAlone) {
  using Kind = browse::Branch::Kind;
  struct Case {
    std::string path;
    Kind kind;
    std::string archive;  // for Kind::archive
    std::string inner;
  };
  const Case cases[] = {
      {"photos://", Kind::photos, "", ""},
      {"photos://IMG_1.jpg", Kind::photos, "", ""},
      {"photos:/", Kind::local, "", ""},
      {"ovk://c1/a/b", Kind::remote, "", ""},
      {"ovk://c1/x.zip!/a", Kind::remote, "", ""},  // a connection's zip is a remote file
      {"OVK://c1", Kind::local, "", ""},
      {"/d/x.zip!", Kind::archive, "/d/x.zip", ""},
      {"/d/X.ZIP!/a/b/", Kind::archive, "/d/X.ZIP", "a/b"},
      {"/d/a.txt!/docs", Kind::local, "", ""},
      {"/d/plain", Kind::local, "", ""},
  };
  for (const Case& c : cases) {
    const browse::Branch p = browse::branch_of(c.path);
    EXPECT_EQ(p.kind, c.kind) << c.path;
    if (c.kind != Kind::archive) continue;
    EXPECT_EQ(p.inside.archive, c.archive) << c.path;
    EXPECT_EQ(p.inside.inner, c.inner) << c.path;
  }
}

TEST(ListDir, DispatchesByPathForm) {
  TempDir t;
  write_file(t / "d/a.txt", "x");
  auto reg = std::make_shared<conn::Registry>();
  auto store = std::make_shared<rescue::Store>();
  const auto run = [&](std::string p) { return browse::list_dir(connections(), reg, store, std::move(p)); };

  const auto local = run(t / "d");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->entries.size(), 1u);

  // Every path under photos:// lists the whole (here empty) library.
  for (const std::string p : {"photos://", "photos://anything"}) {
    const auto photos = run(p);
    ASSERT_TRUE(photos.has_value()) << p;
    EXPECT_EQ(photos->path, "photos://");
    EXPECT_FALSE(photos->parent.has_value());
    EXPECT_TRUE(photos->entries.empty());
  }
  EXPECT_EQ(run("photos:/").error(), "photos:/: not an absolute path");
  EXPECT_EQ(run("ovk://c1/a/b").error(), "No connection named c1");
  EXPECT_EQ(run("OVK://c1").error(), "OVK://c1: not an absolute path");
  // A path through ".zip!" goes to the archive reader, which reads the archive file.
  write_file(t / "a.zip", "PK");
  EXPECT_EQ(run(t / "a.zip!/docs").error(), t / "a.zip: invalid Zip archive: could not find central directory end");
  // A "!" that does not follow ".zip" leaves the path local.
  EXPECT_EQ(run(t / "a.txt!/docs").error(), t / "a.txt!/docs: No such file or directory (os error 2)");
}

// A relative local path is never resolved against the working folder, where a folder of
// that name is made to be found: every front door refuses it.
TEST(FrontDoors, RelativeLocalPathsAreRefused) {
  TempDir t;
  write_file(t / "d/a.txt", "x");
  write_file(t / "a.zip", "PK");
  struct Cwd {
    std::string saved = std::filesystem::current_path();
    ~Cwd() { std::filesystem::current_path(saved); }
  } cwd;
  std::filesystem::current_path(t.path());
  auto reg = std::make_shared<conn::Registry>();
  auto store = std::make_shared<rescue::Store>();
  std::vector<std::int64_t> ranks(128);
  for (std::size_t c = 0; c < ranks.size(); ++c) ranks[c] = c >= '0' && c <= '9' ? '0' : static_cast<std::int64_t>(c);
  for (const std::string p : {"d", "./d", "d/a.txt", "", "a.zip!/d"}) {
    SCOPED_TRACE(p);
    const std::string refused = p + ": not an absolute path";
    EXPECT_EQ(browse::list_dir(connections(), reg, store, p).error(), refused);
    EXPECT_EQ(browse::list_dir_reply(connections(), reg, store, p, std::nullopt).error(), refused);
    EXPECT_EQ(browse::dir_size(connections(), reg, p).error(), refused);
    EXPECT_EQ(browse::read_slice(connections(), reg, p, 0, 10).error(), refused);
    // A first screen of an archive is left to its listing.
    if (p.find('!') != std::string::npos) continue;
    EXPECT_EQ(browse::list_first_screen(p, 10, 0, ranks, false, true, false, false, false, std::nullopt).error(),
              refused);
  }
}

TEST(DirSizeCommand, MeasuresOnTheBlockingPoolAndRefusesRemotePaths) {
  TempDir t;
  write_file(t / "d/a", std::string(5000, 'a'));
  auto reg = std::make_shared<conn::Registry>();
  const auto local = browse::dir_size(connections(), reg, t / "d");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->files, 1u);
  EXPECT_EQ(local->bytes, blocks_of(t / "d") + blocks_of(t / "d/a"));
  // A photos path is no existing local path: zero figures, not an error.
  const auto photos = browse::dir_size(connections(), reg, "photos://");
  ASSERT_TRUE(photos.has_value());
  EXPECT_EQ(photos->files, 0u);
  EXPECT_EQ(photos->bytes, 0u);
  EXPECT_EQ(browse::dir_size(connections(), reg, "ovk://c1/x").error(), "No connection named c1");
  EXPECT_EQ(base::to_json(*local), "{\"files\":1,\"bytes\":" + std::to_string(local->bytes) + "}");
}

TEST(ReadSlice, CommandRefusesRemotePaths) {
  auto reg = std::make_shared<conn::Registry>();
  EXPECT_EQ(browse::read_slice(connections(), reg, "ovk://c1/a.txt", 0, 10).error(), "No connection named c1");
}

TEST(FrontDoors, SizesAndSlicesThroughAZipGoToTheArchiveReader) {
  TempDir t;
  write_file(t / "a.zip", "PK");
  auto reg = std::make_shared<conn::Registry>();
  const std::string refused = t / "a.zip: invalid Zip archive: could not find central directory end";
  EXPECT_EQ(browse::dir_size(connections(), reg, t / "a.zip!/docs").error(), refused);
  EXPECT_EQ(browse::read_slice(connections(), reg, t / "a.zip!/docs/x.txt", 0, 10).error(), refused);
}
