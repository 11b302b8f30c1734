// Transfers out of zip archives through the real router: plans of archive items, and
// the local job extracting them with the page's decisions.
#include <filesystem>
#include <map>

#include "archive/zip_writer.hpp"
#include "capture.hpp"
#include "support/temp_dir.hpp"

using testing_support::read_file;
using testing_support::stored;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_zip;
using xfer_test::done_failed;
using xfer_test::done_ok;
using xfer_test::Json;

namespace {

namespace stdfs = std::filesystem;

std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[stdfs::relative(e.path(), root).string()] = read_file(e.path());
  }
  return out;
}

class FromArchives : public xfer_test::Transfers {
 protected:
  FromArchives() {
    write_zip(zip,
              {stored("docs/", ""), stored("docs/a.txt", "aaaa"), stored("docs/sub/b.txt", "bb"),
               stored("docs/../evil.txt", "outside"), stored("docsx/c.txt", "not docs"), stored("top.txt", "top")});
    stdfs::create_directories(t / "dest");
  }
  TempDir t;
  const std::string zip = t / "backup.zip";
};

}  // namespace

TEST_F(FromArchives, Plans) {
  write_file(t / "dest/docs/a.txt", "old a, longer");
  const Json p = plan({zip + "!/docs", zip + "!/top.txt"}, t / "dest");
  ASSERT_TRUE(p.is_object()) << p;
  // The entry that would leave the destination counts nothing, as the extraction skips it.
  EXPECT_EQ(p["total_files"], 3);
  EXPECT_EQ(p["total_bytes"], 4 + 2 + 3);
  ASSERT_EQ(p["conflicts"].size(), 1u);
  EXPECT_EQ(p["conflicts"][0], Json({{"dest", t / "dest/docs/a.txt"},
                                     {"name", "a.txt"},
                                     {"is_dir", false},
                                     {"src_size", 4},
                                     {"src_mtime_ms", 0},
                                     {"dest_size", 13},
                                     {"dest_mtime_ms", p["conflicts"][0]["dest_mtime_ms"]}}));
  EXPECT_GT(p["conflicts"][0]["dest_mtime_ms"].get<std::uint64_t>(), 0u);

  write_file(t / "not-a.zip", "this is no archive");
  struct Case {
    std::string source, error;
  } cases[] = {
      {zip + "!", "Select items inside the archive"},
      {zip + "!/", "Select items inside the archive"},
      {zip + "!/missing", "Not found in archive: missing"},
      {zip + "!/doc", "Not found in archive: doc"},  // a prefix of a name is not the item
  };
  for (const auto& c : cases) EXPECT_EQ(plan({c.source}, t / "dest"), Json(c.error)) << c.source;
  const Json broken = plan({t / "not-a.zip" + "!/x"}, t / "dest");
  EXPECT_TRUE(broken.is_string()) << broken;  // the zip reader's own message
}

TEST_F(FromArchives, ExtractsWithDecisions) {
  write_file(t / "dest/docs/a.txt", "old a");
  write_file(t / "dest/docs/sub/b.txt", "old b");
  write_file(t / "dest/top.txt", "old top");
  const Json decisions = {{t / "dest/docs/a.txt", "skip"}, {t / "dest/docs/sub/b.txt", "keep_both"}};
  const auto id = start("copy", {zip + "!/docs", zip + "!/top.txt"}, t / "dest", decisions, 3, 9);
  EXPECT_EQ(wait_done(id), done_ok(id, 1));
  EXPECT_EQ(files_under(t.path()), (std::map<std::string, std::string>{
                                       {"backup.zip", read_file(zip)},
                                       {"dest/docs/a.txt", "old a"},
                                       {"dest/docs/sub/b.txt", "old b"},
                                       {"dest/docs/sub/b (2).txt", "bb"},
                                       {"dest/top.txt", "top"},
                                   }));
  for (const auto& e : events_of(id, "transfer-progress")) {
    EXPECT_TRUE(e.payload["current"].get<std::string>().starts_with(t / "dest/")) << e.payload;
  }
}

TEST_F(FromArchives, RefusesWhatArchivesCannotDo) {
  write_file(t / "plain.txt", "plain");
  const auto root = start("copy", {zip + "!"}, t / "dest");
  EXPECT_EQ(wait_done(root), done_failed(root, "Select items inside the archive"));
  // A move moves its first source, then stops at the archive item.
  const auto move = start("move", {t / "plain.txt", zip + "!/top.txt"}, t / "dest");
  EXPECT_EQ(wait_done(move), done_failed(move, "Moving out of archives lands with archive write support"));
  EXPECT_EQ(files_under(t / "dest"), (std::map<std::string, std::string>{{"plain.txt", "plain"}}));
  EXPECT_FALSE(stdfs::exists(t / "plain.txt"));
}

TEST_F(FromArchives, AnExtractionNeverWritesThroughALinkInTheDestination) {
  // The destination already holds docs/sub as a link to a folder outside it.
  stdfs::create_directories(t / "outside");
  stdfs::create_directories(t / "dest/docs");
  stdfs::create_directory_symlink(t / "outside", t / "dest/docs/sub");
  const auto id = start("copy", {zip + "!/docs"}, t / "dest", Json::object(), 2, 6);
  EXPECT_EQ(wait_done(id), done_failed(id, t / "dest/docs/sub: refusing to write through a link"));
  EXPECT_TRUE(stdfs::is_empty(t / "outside"));
  EXPECT_TRUE(stdfs::is_symlink(t / "dest/docs/sub"));
}
