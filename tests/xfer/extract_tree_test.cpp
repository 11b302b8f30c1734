// Extraction of archive items onto the disk through the transfer engine's writer.
#include "xfer/extract_tree.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "archive/zip_writer.hpp"
#include "support/temp_dir.hpp"

using namespace testing_support;

namespace {

struct Extraction {
  fs::Job job;
  std::vector<std::string> progress;
  fs::ProgressFn callback() {
    return [this](fs::Job&, const std::string& current) { progress.push_back(current); };
  }
};

std::vector<std::string> tree_of(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out.push_back(std::filesystem::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  std::ranges::sort(out);
  return out;
}

}  // namespace

TEST(ExtractTree, CopiesAFolderItemAndCountsItsFiles) {
  TempDir t;
  const std::string zip = write_zip(t / "a.zip", {stored("docs/", ""), stored("docs/a.txt", "alpha"),
                                                  stored("docs/sub/b.txt", "beta!"), stored("other.txt", "o")});
  Extraction r;
  ASSERT_TRUE(xfer::extract_tree(zip, "docs", t / "out/docs", r.job, r.callback()));
  EXPECT_EQ(tree_of(t / "out"), (std::vector<std::string>{"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt"}));
  EXPECT_EQ(read_file(t / "out/docs/sub/b.txt"), "beta!");
  EXPECT_EQ(r.job.done_files, 2u);
  EXPECT_EQ(r.job.done_bytes, 10u);
  EXPECT_EQ(r.job.skipped, 0u);
  // One call per chunk and one per finished file, naming the file written.
  EXPECT_EQ(r.progress, (std::vector<std::string>{t / "out/docs/a.txt", t / "out/docs/a.txt", t / "out/docs/sub/b.txt",
                                                  t / "out/docs/sub/b.txt"}));

  Extraction single;
  ASSERT_TRUE(xfer::extract_tree(zip, "docs/a.txt", t / "one.txt", single.job, single.callback()));
  EXPECT_EQ(read_file(t / "one.txt"), "alpha");
  Extraction nothing;
  ASSERT_TRUE(xfer::extract_tree(zip, "nowhere", t / "none", nothing.job, nothing.callback()));
  EXPECT_FALSE(std::filesystem::exists(t / "none"));
}

TEST(ExtractTree, ActsOnTheJobsDecisions) {
  TempDir t;
  const std::string zip = write_zip(t / "d.zip", {stored("d/a.txt", "new a"), stored("d/b.txt", "new b"),
                                                  stored("d/c.txt", "new c"), stored("d/dir", "file")});
  write_file(t / "out/a.txt", "old a");
  write_file(t / "out/b.txt", "old b");
  write_file(t / "out/c.txt", "old c");
  Extraction r;
  r.job.decisions = fs::decode_decisions({{t / "out/a.txt", "skip"}, {t / "out/b.txt", "keep_both"}});
  ASSERT_TRUE(xfer::extract_tree(zip, "d", t / "out", r.job, r.callback()));
  EXPECT_EQ(read_file(t / "out/a.txt"), "old a");
  EXPECT_EQ(read_file(t / "out/b.txt"), "old b");
  EXPECT_EQ(read_file(t / "out/b (2).txt"), "new b");
  EXPECT_EQ(read_file(t / "out/c.txt"), "new c");  // no decision: overwrite
  EXPECT_EQ(r.job.skipped, 1u);
  EXPECT_EQ(r.job.done_files, 4u);  // the skipped file counts as done
  EXPECT_EQ(r.job.done_bytes, 5u * 3 + 4);

  // "skip" without anything in the way extracts normally.
  Extraction fresh;
  fresh.job.decisions = fs::decode_decisions({{t / "fresh/a.txt", "skip"}});
  ASSERT_TRUE(xfer::extract_tree(zip, "d/a.txt", t / "fresh/a.txt", fresh.job, fresh.callback()));
  EXPECT_EQ(read_file(t / "fresh/a.txt"), "new a");
  EXPECT_EQ(fresh.job.skipped, 0u);

  std::filesystem::create_directories(t / "busy/dir");
  Extraction refused;
  const auto st = xfer::extract_tree(zip, "d/dir", t / "busy/dir", refused.job, refused.callback());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), t / "busy/dir: refusing to replace a folder with a file");
}

TEST(ExtractTree, AFileNamedForAFolderItselfIsRefused) {
  // "d/." is the folder d: a file entry of that name would put a file where the folder
  // is. The folder and what came before it stay as they were.
  struct Case {
    const char* name;
    const char* folder;  // below the destination
  };
  const Case cases[] = {{"docs/d/.", "docs/d"}, {"docs/d/./.", "docs/d"}, {"docs/.", "docs"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string zip = write_zip(t / "dot.zip", {stored("docs/d/x.txt", "x"), stored(c.name, "evil")});
    Extraction r;
    const auto done = xfer::extract_tree(zip, "docs", t / "dest/docs", r.job, r.callback());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), t / (std::string("dest/") + c.folder) + ": refusing to replace a folder with a file");
    EXPECT_EQ(tree_of(t / "dest"), (std::vector<std::string>{"docs/", "docs/d/", "docs/d/x.txt"}));
  }
}

TEST(ExtractTree, NamesThatLeaveTheDestinationAreNotWritten) {
  TempDir t;
  const std::string zip = write_zip(
      t / "slip.zip", {stored("docs/../../x.txt", "1"), stored("docs//etc/x", "2"), stored("docs/..\\..\\y.txt", "3"),
                       stored("docs/C:/z", "4"), stored("docs/sub/../../w.txt", "5"), stored("docs/ok.txt", "6")});
  Extraction r;
  ASSERT_TRUE(xfer::extract_tree(zip, "docs", t / "dest/docs", r.job, r.callback()));
  EXPECT_EQ(tree_of(t.path()), (std::vector<std::string>{"dest/", "dest/docs/", "dest/docs/ok.txt", "slip.zip"}));
  EXPECT_FALSE(std::filesystem::exists("/etc/x"));
  EXPECT_EQ(r.job.done_files, 1u);
}

TEST(ExtractTree, ACancelOrACrcFailureLeavesTheOldFileAndNothingElse) {
  TempDir t;
  const std::string big = varied_bytes(5 * 1024 * 1024, 9);
  ZipItem packed;
  packed.name = "big.bin";
  packed.method = 8;
  packed.plain = big;
  packed.data = deflate_raw(big);
  ZipItem bad = stored("bad.txt", "corrupted");
  bad.crc = 1;
  const std::string zip = write_zip(t / "c.zip", {stored("first.txt", "done before"), packed, bad});
  write_file(t / "out/big.bin", "old big");
  write_file(t / "out/bad.txt", "old bad");

  Extraction r;
  fs::ProgressFn cancel_in_big = [&](fs::Job& job, const std::string& current) {
    if (current.ends_with("big.bin")) job.cancel->store(true);
  };
  const auto cancelled = xfer::extract_tree(zip, "big.bin", t / "out/big.bin", r.job, cancel_in_big);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_EQ(read_file(t / "out/big.bin"), "old big");

  Extraction crc;
  const auto failed = xfer::extract_tree(zip, "bad.txt", t / "out/bad.txt", crc.job, crc.callback());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid Zip archive: CRC-32 checksum mismatch");
  EXPECT_EQ(read_file(t / "out/bad.txt"), "old bad");
  EXPECT_EQ(tree_of(t / "out"), (std::vector<std::string>{"bad.txt", "big.bin"}));

  // A cancel seen before an entry stops the call at once.
  Extraction early;
  early.job.cancel->store(true);
  const auto st = xfer::extract_tree(zip, "first.txt", t / "new/first.txt", early.job, early.callback());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(t / "new"));
}

TEST(ExtractTree, ArchiveErrorsComeFirst) {
  TempDir t;
  ZipItem locked = stored("x/secret", "s");
  locked.flags = 1;
  const std::string zip = write_zip(t / "e.zip", {stored("y/open", "o"), locked});
  Extraction r;
  const auto st = xfer::extract_tree(zip, "y", t / "out", r.job, r.callback());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "unsupported Zip archive: Password required to decrypt file");
  EXPECT_FALSE(std::filesystem::exists(t / "out"));
}

TEST(ExtractTree, NeverWritesThroughALinkBelowTheDestination) {
  TempDir t;
  const std::string zip = write_zip(t / "a.zip", {stored("dir/", ""), stored("dir/evil/x", "planted"),
                                                  stored("dir/ok.txt", "fine"), stored("file.txt", "f")});
  std::filesystem::create_directories(t / "outside");
  const struct {
    std::string planted;  // a link to "outside", relative to dest
    std::string inner;
    std::string item;  // the item's own path below dest
    std::string refused;
  } cases[] = {
      // A folder the entry needs is a link.
      {"dir/evil", "dir", "dir", "dir/evil"},
      // The item's own folder is a link.
      {"dir", "dir", "dir", "dir"},
  };
  for (const auto& c : cases) {
    const std::string dest = t / ("dest-" + std::to_string(&c - cases));
    std::filesystem::create_directories(std::filesystem::path(dest + "/" + c.planted).parent_path());
    ASSERT_EQ(::symlink((t / "outside").c_str(), (dest + "/" + c.planted).c_str()), 0);
    Extraction r;
    const auto st = xfer::extract_tree(zip, c.inner, dest + "/" + c.item, r.job, r.callback());
    ASSERT_FALSE(st) << c.planted;
    EXPECT_EQ(st.error(), dest + "/" + c.refused + ": refusing to write through a link");
    EXPECT_TRUE(std::filesystem::is_empty(t / "outside")) << c.planted;
  }

  // A file at the link's own name replaces the link; what it pointed to stays untouched.
  write_file(t / "outside/file.txt", "theirs");
  ASSERT_EQ(::symlink((t / "outside/file.txt").c_str(), (t / "dest-0/file.txt").c_str()), 0);
  Extraction over;
  ASSERT_TRUE(xfer::extract_tree(zip, "file.txt", t / "dest-0/file.txt", over.job, over.callback()));
  EXPECT_FALSE(std::filesystem::is_symlink(t / "dest-0/file.txt"));
  EXPECT_EQ(read_file(t / "dest-0/file.txt"), "f");
  EXPECT_EQ(read_file(t / "outside/file.txt"), "theirs");
}

TEST(ExtractTree, FollowsTheLinksOfTheFoldersAboveTheItem) {
  // The folder receiving the item is the user's choice: a link there is followed.
  TempDir t;
  const std::string zip = write_zip(t / "a.zip", {stored("docs/a.txt", "alpha"), stored("docs/sub/b.txt", "beta")});
  std::filesystem::create_directories(t / "real");
  ASSERT_EQ(::symlink((t / "real").c_str(), (t / "chosen").c_str()), 0);
  Extraction r;
  ASSERT_TRUE(xfer::extract_tree(zip, "docs", t / "chosen/docs", r.job, r.callback()));
  EXPECT_EQ(read_file(t / "real/docs/sub/b.txt"), "beta");
  EXPECT_EQ(r.job.done_files, 2u);
}
