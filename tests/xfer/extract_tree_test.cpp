// Extraction of archive items onto the disk through the transfer engine's writer.
#include "xfer/extract_tree.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "archive/zip_writer.hpp"
#include "support/temp_dir.hpp"

using namespace testing_support;
using namespace std::string_literals;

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
  // An item that is not there fails, as its plan does, and makes nothing.
  for (const std::string inner : {"nowhere", "doc", "docs/a"}) {
    Extraction nothing;
    const auto st = xfer::extract_tree(zip, inner, t / "none", nothing.job, nothing.callback());
    ASSERT_FALSE(st) << inner;
    EXPECT_EQ(st.error(), "Not found in archive: " + inner);
    EXPECT_FALSE(std::filesystem::exists(t / "none"));
    EXPECT_EQ(nothing.job.done_files, 0u);
  }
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

TEST(ExtractTree, ADotSegmentIsTheFolderItStandsIn) {
  // "d/." is the folder d and "./e/y" is e/y: nothing is ever written under the name ".",
  // and a file entry "d/." makes the folder d, as it lists.
  TempDir t;
  const std::string zip =
      write_zip(t / "dot.zip", {stored("docs/d/x.txt", "x"), stored("docs/d/.", "evil"), stored("docs/./e/./y", "y"),
                                stored("docs/.", "evil too"), stored("./docs/f/.", "")});
  Extraction r;
  ASSERT_TRUE(xfer::extract_tree(zip, "docs", t / "dest/docs", r.job, r.callback()));
  EXPECT_EQ(tree_of(t / "dest"),
            (std::vector<std::string>{"docs/", "docs/d/", "docs/d/x.txt", "docs/e/", "docs/e/y", "docs/f/"}));
  EXPECT_EQ(r.job.done_files, 2u);
  EXPECT_EQ(r.job.skipped, 0u);
}

// Hostile names in every field a name comes from: none is written, each is named in
// what the extraction left out, and nothing lands outside the destination.
TEST(ExtractTree, UnsafeNamesAreLeftOutAndNamed) {
  TempDir t;
  const std::string nul_dots = "top/..\0/..\0/..\0/victim.txt"s;
  ZipItem field = stored("top/innocent.txt", "planted");
  field.central_extra = unicode_path_field(field.name, nul_dots);
  ZipItem dots_field = stored("top/other.txt", "planted");
  dots_field.central_extra = unicode_path_field(dots_field.name, "top/../../w.txt");
  ZipItem folder_field = stored("top/sub/", "");
  folder_field.central_extra = unicode_path_field(folder_field.name, "top/..\0/"s);
  ZipItem flagged = stored("top/..\0/f\xC3\xA9"s, "planted");
  flagged.flags = 1u << 11;
  const std::vector<ZipItem> items = {
      stored("top/", ""),
      field,
      dots_field,
      folder_field,
      flagged,
      stored("top/..\0/s.txt"s, "planted"),
      stored("top/..\\..\\y.txt", "planted"),
      stored("top//etc/x", "planted"),
      stored("top/C:/z", "planted"),
      stored("top/sub/../../../w.txt", "planted"),
      stored("top/\x81/../../h.txt", "planted"),
      stored("/top/abs.txt", "planted"),  // never part of the item "top"
      stored("top/ok.txt", "fine"),
  };
  const std::string zip = write_zip(t / "evil.zip", items);
  // The destination three folders down, and a victim in every folder above it.
  const std::string dest_dir = t / "a/b/c/dest";
  std::filesystem::create_directories(dest_dir);
  const std::vector<std::string> above = {t / "a/b/c/dest", t / "a/b/c", t / "a/b", t / "a", t.path()};
  for (const std::string& at : above) {
    write_file(at + "/victim.txt", "mine");
    write_file(at + "/w.txt", "mine");
  }
  Extraction r;
  ASSERT_TRUE(xfer::extract_tree(zip, "top", dest_dir + "/top", r.job, r.callback()));
  EXPECT_EQ(tree_of(dest_dir + "/top"), (std::vector<std::string>{"ok.txt"}));
  EXPECT_EQ(read_file(dest_dir + "/top/ok.txt"), "fine");
  for (const std::string& at : above) {
    EXPECT_EQ(read_file(at + "/victim.txt"), "mine") << at;
    EXPECT_EQ(read_file(at + "/w.txt"), "mine") << at;
  }
  const std::string in = zip + "!/";
  const std::string why = ": unsafe name in archive";
  EXPECT_EQ(r.job.left_out, (std::vector<std::string>{
                                in + nul_dots + why,
                                in + "top/../../w.txt" + why,
                                in + "top/..\0/"s + why,
                                in + "top/..\0/f\xC3\xA9"s + why,
                                in + "top/..\0/s.txt"s + why,
                                in + "top/../../y.txt" + why,
                                in + "top//etc/x" + why,
                                in + "top/C:/z" + why,
                                in + "top/sub/../../../w.txt" + why,
                                in + "top/\xC3\xBC/../../h.txt" + why,
                            }));
  EXPECT_EQ(r.job.skipped, 10u);
  EXPECT_EQ(r.job.done_files, 11u);
  EXPECT_EQ(r.job.done_bytes, 4u);

  // An item made up of unsafe entries alone is not there.
  Extraction none;
  const std::string hostile = "top/..\0"s;
  const auto st = xfer::extract_tree(zip, hostile, dest_dir + "/x", none.job, none.callback());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Not found in archive: " + hostile);
  EXPECT_FALSE(std::filesystem::exists(dest_dir + "/x"));
}

TEST(ExtractTree, TheInsideCheckSeesTheBytesTheSystemGets) {
  // A NUL ends the name the system reads: "..\0" is ".." to it.
  const struct {
    std::string rel;
    bool inside;
  } cases[] = {
      {"", true},
      {"a/b.txt", true},
      {"..a/b..", true},
      {"..\0"s, false},
      {"a/..\0/b"s, false},
      {"a\0b"s, false},
      {"..", false},
      {"a/../b", false},
      {"/a", false},
      {"a//b", false},
      {"a/./b", false},  // names reach here
                         // folded: a "." is
                         // never let through
      {".", false},
      {"a/", false},
      {"C:/a", false},
      {"a/c:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(xfer::stays_inside(c.rel), c.inside) << testing::PrintToString(c.rel);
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

namespace {

// A deflated entry of `plain`, its CRC-32 declared wrong when `bad_crc`.
ZipItem deflated(std::string name, const std::string& plain, bool bad_crc = false) {
  ZipItem z;
  z.name = std::move(name);
  z.method = 8;
  z.plain = plain;
  z.data = deflate_raw(plain);
  if (bad_crc) z.crc = crc32_of(plain) ^ 1u;
  return z;
}

}  // namespace

// Many entries are inflated side by side, yet every file lands, is counted and reported
// in archive order, read by read as when the entry alone is extracted, and the first
// failing entry in archive order ends the extraction: nothing after it lands, whatever
// was inflated ahead of it.
TEST(ExtractTree, ManyEntriesKeepArchiveOrderUpToTheFirstFailure) {
  TempDir t;
  constexpr std::size_t kLarge = 7;  // too large to be held in memory: stored, 17 MiB
  std::vector<ZipItem> sound{stored("many/", "")};
  std::vector<std::string> names, plains;
  for (std::size_t i = 0; i < 40; ++i) {
    // From empty to several reads.
    const std::size_t size = i == kLarge ? 17 * 1024 * 1024 : (i * 97'001) % (3 * 1024 * 1024 / 2);
    names.push_back("many/f" + std::to_string(100 + i) + ".bin");
    plains.push_back(varied_bytes(size, static_cast<unsigned>(i + 1)));
    sound.push_back(i == kLarge ? stored(names.back(), plains.back()) : deflated(names.back(), plains.back()));
  }
  const struct {
    std::string label;
    std::vector<std::size_t> bad;  // entries whose CRC-32 is declared wrong
  } runs[] = {
      {"all sound", {}},
      {"two fail late", {31, 35}},
      {"the first fails", {0}},
      {"the large one fails", {kLarge}},
  };
  for (const auto& run : runs) {
    std::vector<ZipItem> items = sound;
    for (const std::size_t b : run.bad) items[b + 1].crc = crc32_of(plains[b]) ^ 1u;
    const std::string dir = t / run.label;
    const std::string zip = write_zip(dir + ".zip", items);
    Extraction r;
    const auto st = xfer::extract_tree(zip, "many", dir + "/many", r.job, r.callback());
    const std::size_t landed = run.bad.empty() ? names.size() : run.bad.front();
    if (run.bad.empty()) {
      ASSERT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st) << run.label;
      EXPECT_EQ(st.error(), "invalid Zip archive: CRC-32 checksum mismatch") << run.label;
    }
    // What each entry does extracted alone, up to the failing one.
    std::vector<std::string> tree{"many/"}, progress;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < names.size() && i <= landed; ++i) {
      const std::string alone = dir + "-alone/" + std::to_string(i);
      Extraction one;
      const auto one_st = xfer::extract_tree(zip, names[i], alone, one.job, one.callback());
      ASSERT_EQ(one_st.has_value(), i < landed) << run.label << " " << names[i];
      for (const std::string& p : one.progress) {
        ASSERT_EQ(p, alone);
        progress.push_back(dir + "/" + names[i]);
      }
      bytes += one.job.done_bytes;
      if (i == landed) continue;
      tree.push_back(names[i]);
      EXPECT_EQ(read_file(dir + "/" + names[i]), plains[i]) << run.label << " " << names[i];
    }
    std::ranges::sort(tree);
    EXPECT_EQ(tree_of(dir), tree) << run.label;
    EXPECT_EQ(r.progress, progress) << run.label;
    EXPECT_EQ(r.job.done_files, landed) << run.label;
    EXPECT_EQ(r.job.done_bytes, bytes) << run.label;
    EXPECT_EQ(r.job.skipped, 0u) << run.label;
  }
}

// An archive whose every entry fails its CRC-32 lands no file at all.
TEST(ExtractTree, EntriesThatAllFailTheirCheckLandNothing) {
  TempDir t;
  std::vector<ZipItem> items;
  for (int i = 0; i < 24; ++i) {
    items.push_back(deflated("bad/d" + std::to_string(i % 3) + "/f" + std::to_string(i),
                             varied_bytes(50'000 + static_cast<std::size_t>(i) * 1000, static_cast<unsigned>(i)),
                             true));
  }
  const std::string zip = write_zip(t / "bad.zip", items);
  write_file(t / "out/bad/d0/f0", "old");
  Extraction r;
  const auto st = xfer::extract_tree(zip, "bad", t / "out/bad", r.job, r.callback());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "invalid Zip archive: CRC-32 checksum mismatch");
  EXPECT_EQ(tree_of(t / "out"), (std::vector<std::string>{"bad/", "bad/d0/", "bad/d0/f0"}));
  EXPECT_EQ(read_file(t / "out/bad/d0/f0"), "old");
  EXPECT_EQ(r.job.done_files, 0u);
  EXPECT_EQ(r.job.done_bytes, 50'000u);  // the first entry, written before its check failed
  EXPECT_EQ(r.progress, (std::vector<std::string>{t / "out/bad/d0/f0"}));
}

// Decisions, left-out entries and a cancel act at the same entry, in archive order, when
// later entries are inflated ahead of them.
TEST(ExtractTree, DecisionsAndACancelActInArchiveOrderAmongManyEntries) {
  TempDir t;
  std::vector<ZipItem> items;
  for (int i = 0; i < 30; ++i) {
    items.push_back(deflated("m/f" + std::to_string(10 + i), varied_bytes(40'000, static_cast<unsigned>(i))));
  }
  items.insert(items.begin() + 5, stored("m/../evil", "planted"));
  const std::string zip = write_zip(t / "m.zip", items);
  write_file(t / "out/m/f12", "old 12");
  write_file(t / "out/m/f13", "old 13");
  Extraction r;
  r.job.decisions = fs::decode_decisions({{t / "out/m/f12", "skip"}, {t / "out/m/f13", "keep_both"}});
  fs::ProgressFn cancel_at_f20 = [&](fs::Job& job, const std::string& current) {
    r.progress.push_back(current);
    if (current.ends_with("/f20")) job.cancel->store(true);
  };
  const auto st = xfer::extract_tree(zip, "m", t / "out/m", r.job, cancel_at_f20);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "cancelled");
  std::vector<std::string> tree{"m/", "m/f12", "m/f13", "m/f13 (2)"};
  std::vector<std::string> progress;
  for (int i = 10; i < 20; ++i) {
    if (i != 12 && i != 13) tree.push_back("m/f" + std::to_string(i));
    const std::string shown = t / ("out/m/f" + std::to_string(i) + (i == 13 ? " (2)" : ""));
    if (i != 12) progress.insert(progress.end(), {shown, shown});
  }
  progress.push_back(t / "out/m/f20");  // its one chunk: the cancel is seen before its end
  std::ranges::sort(tree);
  EXPECT_EQ(tree_of(t / "out"), tree);
  EXPECT_EQ(read_file(t / "out/m/f12"), "old 12");
  EXPECT_EQ(read_file(t / "out/m/f13"), "old 13");
  EXPECT_EQ(read_file(t / "out/m/f13 (2)"), varied_bytes(40'000, 3));
  EXPECT_EQ(r.progress, progress);
  EXPECT_EQ(r.job.left_out, (std::vector<std::string>{zip + "!/m/../evil: unsafe name in archive"}));
  EXPECT_EQ(r.job.done_files, 11u);  // nine written, the skipped one, the left-out one
  EXPECT_EQ(r.job.skipped, 2u);
  EXPECT_EQ(r.job.done_bytes, 11u * 40'000);
}
