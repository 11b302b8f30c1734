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
using testing_support::unicode_path_field;
using testing_support::write_file;
using testing_support::write_zip;
using testing_support::ZipItem;
using xfer_test::done_failed;
using xfer_test::done_ok;
using xfer_test::Json;
using namespace std::string_literals;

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
  // The entry that would leave the destination counts as one file of no bytes: the
  // extraction leaves it out, and counts it as skipped.
  EXPECT_EQ(p["total_files"], 4);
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
  const auto id = start("copy", {zip + "!/docs", zip + "!/top.txt"}, t / "dest", decisions, 4, 9);
  Json done = done_ok(id, 2);
  done["left_out"] = {zip + "!/docs/../evil.txt: unsafe name in archive"};
  EXPECT_EQ(wait_done(id), done);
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
  // An item that is not in the archive fails the transfer with its plan's message.
  for (const std::string inner : {"nosuch", "doc", "docs/nosuch"}) {
    EXPECT_EQ(plan({zip + "!/" + inner}, t / "dest"), Json("Not found in archive: " + inner));
    const auto missing = start("copy", {zip + "!/" + inner}, t / "dest", Json::object(), 1, 1);
    EXPECT_EQ(wait_done(missing), done_failed(missing, "Not found in archive: " + inner));
  }
  EXPECT_EQ(files_under(t / "dest"), (std::map<std::string, std::string>{{"plain.txt", "plain"}}));
}

// An entry whose Unicode Path field (bound to its stored name by the right CRC) climbs
// out through "..\0" segments, which the system reads as "..": the folder it is in lists
// without it, the plan counts it with no conflict, and the copy leaves it out by name
// and writes nothing above the destination.
TEST_F(FromArchives, AHostileUnicodePathStaysOutOfTheCopy) {
  const std::string evil = t / "evil.zip";
  const std::string climb = "top/..\0/..\0/..\0/victim.txt"s;
  ZipItem hostile = stored("top/harmless.txt", "planted");
  hostile.central_extra = unicode_path_field(hostile.name, climb);
  write_zip(evil, {stored("top/", ""), hostile, stored("top/ok.txt", "fine")});
  stdfs::create_directories(t / "ext/dst");
  write_file(t / "victim.txt", "mine");  // three folders above ext/dst/top

  const auto listed = call("list_dir", {{"path", evil + "!/top"}});
  ASSERT_TRUE(listed.ok()) << listed.body;
  const Json rows = Json::parse(listed.body)["entries"];
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["name"], "ok.txt");

  const Json p = plan({evil + "!/top"}, t / "ext/dst");
  ASSERT_TRUE(p.is_object()) << p;
  EXPECT_EQ(p["total_files"], 2);
  EXPECT_EQ(p["total_bytes"], 4);
  EXPECT_TRUE(p["conflicts"].empty()) << p;

  const auto id = start("copy", {evil + "!/top"}, t / "ext/dst", Json::object(), 2, 4);
  Json done = done_ok(id, 1);
  done["left_out"] = {evil + "!/" + climb + ": unsafe name in archive"};
  EXPECT_EQ(wait_done(id), done);
  EXPECT_EQ(read_file(t / "victim.txt"), "mine");
  EXPECT_EQ(files_under(t / "ext"), (std::map<std::string, std::string>{{"dst/top/ok.txt", "fine"}}));
}

// An archive whose own name holds "!" opens, lists and extracts like any other.
TEST_F(FromArchives, AnArchiveNamedWithABangExtracts) {
  const std::string bang = t / "x!y.zip";
  write_zip(bang, {stored("d/f.txt", "ff")});
  const auto listed = call("list_dir", {{"path", bang + "!/d"}});
  ASSERT_TRUE(listed.ok()) << listed.body;
  EXPECT_EQ(Json::parse(listed.body)["entries"].size(), 1u) << listed.body;
  const auto id = start("copy", {bang + "!/d"}, t / "dest", Json::object(), 1, 2);
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(read_file(t / "dest/d/f.txt"), "ff");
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
