// Temporary copies of archive entries under <temp dir>/orvane-view.
#include "archive/temp_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "archive/zip_writer.hpp"
#include "support/temp_dir.hpp"

using namespace testing_support;

namespace {

// Points TMPDIR at a fresh folder for one test.
class TempExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    tmp_ = work_ / "tmp/";
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  [[nodiscard]] static unsigned mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  [[nodiscard]] static std::size_t count_in(const std::string& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         ++it)
      ++n;
    return n;
  }

  TempDir work_;
  std::string tmp_;
  std::optional<std::string> saved_;
};

}  // namespace

TEST(TempCopyName, HashesThePathTextWithSipHash13) {
  EXPECT_EQ(archive::path_hash_hex("/tmp/a.zip!/b.txt"), "87b0c1bdfcd59fd2");
  EXPECT_EQ(archive::temp_copy_folder("/tmp/t/", "/tmp/a.zip!/b.txt"), "/tmp/t/orvane-view/87b0c1bdfcd59fd2");
  EXPECT_NE(archive::path_hash_hex("a.zip!/b.txt"), archive::path_hash_hex("a.zip!\\b.txt"));
  // Small values keep their leading zeros.
  bool seen_small = false;
  for (int i = 0; i < 1000 && !seen_small; ++i) {
    const std::string h = archive::path_hash_hex("x.zip!/" + std::to_string(i));
    ASSERT_EQ(h.size(), 16u) << h;
    seen_small = h[0] == '0';
  }
  EXPECT_TRUE(seen_small);
}

TEST_F(TempExtract, ExtractsOnceIntoPrivateFoldersAndReusesTheCopy) {
  const std::string zip = write_zip(work_ / "a.zip", {stored("docs/", ""), stored("docs/b.txt", "inside")});
  const std::string path = zip + "!/docs/b.txt";
  const auto got = archive::temp_extract(path);
  ASSERT_TRUE(got) << got.error();
  const std::string folder = archive::temp_copy_folder(tmp_, path);
  EXPECT_EQ(*got, folder + "/b.txt");
  EXPECT_EQ(read_file(*got), "inside");
  EXPECT_EQ(mode_of(tmp_ + "orvane-view"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  // No temporary file left beside the copy, only the record of the archive it came from.
  EXPECT_EQ(count_in(folder), 2u);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/.b.txt.source"));

  // The complete copy is answered again without the archive being read.
  std::filesystem::remove(zip);
  EXPECT_EQ(archive::temp_extract(path).value_or("?"), *got);
  // Another spelling of the same item is another path text, hence another folder.
  const auto other = archive::temp_extract(zip + "!\\docs\\b.txt");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), zip + ": No such file or directory (os error 2)");
}

// A copy belongs to one version of its archive: rewritten in place, replaced by another
// file (even one of the same size and times), the archive's entry is extracted again;
// an unchanged archive answers the copy already there.
TEST_F(TempExtract, AChangedArchiveIsExtractedAgain) {
  const std::string zip = write_zip(work_ / "v.zip", {stored("e.txt", "first")});
  const std::string path = zip + "!/e.txt";
  const auto first = archive::temp_extract(path);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(read_file(*first), "first");
  struct stat before {};
  ASSERT_EQ(::stat(first->c_str(), &before), 0);
  EXPECT_EQ(archive::temp_extract(path).value_or("?"), *first);
  struct stat again {};
  ASSERT_EQ(::stat(first->c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, before.st_ino) << "an unchanged archive is not extracted again";

  // Rewritten in place: another size and time.
  write_zip(zip, {stored("e.txt", "second, longer")});
  EXPECT_EQ(read_file(archive::temp_extract(path).value_or("/nonexistent")), "second, longer");

  // Replaced by a file of the same size with the same times: only its inode and change
  // time tell it apart.
  struct stat old {};
  ASSERT_EQ(::stat(zip.c_str(), &old), 0);
  const std::string next = write_zip(work_ / "next.zip", {stored("e.txt", "third, longer!")});
  ASSERT_EQ(std::filesystem::file_size(next), static_cast<std::uintmax_t>(old.st_size));
  const struct timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(next.c_str(), zip.c_str()), 0);
  EXPECT_EQ(read_file(archive::temp_extract(path).value_or("/nonexistent")), "third, longer!");
}

TEST_F(TempExtract, AnswersAndRefusals) {
  ZipItem locked = stored("secret.txt", "s");
  locked.flags = 1;
  const std::string zip = write_zip(work_ / "r.zip", {stored("docs/", ""), stored("docs/x.txt", "x"), locked});
  EXPECT_EQ(archive::temp_extract("/nowhere/plain.txt").value_or("?"), "/nowhere/plain.txt");
  struct Case {
    std::string path, error;
  };
  const std::vector<Case> cases = {
      {zip + "!", "Not a file inside an archive"},
      {zip + "!/", "Not a file inside an archive"},
      {zip + "!/missing.txt", "missing.txt: specified file not found in archive"},
      {zip + "!/docs", "docs: specified file not found in archive"},
      {zip + "!/secret.txt", "secret.txt: unsupported Zip archive: Password required to decrypt file"},
      {zip + "!/docs/..", "docs/..: specified file not found in archive"},
  };
  for (const auto& c : cases) {
    const auto got = archive::temp_extract(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_FALSE(archive::temp_extract(std::string("x.zip!/a\0b", 10)));
}

TEST_F(TempExtract, AFailedCopyLeavesNothingBehind) {
  ZipItem bad = stored("bad.txt", "corrupted content");
  bad.crc = 12345;
  const std::string zip = write_zip(work_ / "bad.zip", {bad});
  const std::string path = zip + "!/bad.txt";
  const auto got = archive::temp_extract(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "invalid Zip archive: CRC-32 checksum mismatch");
  EXPECT_EQ(count_in(archive::temp_copy_folder(tmp_, path)), 0u);
  // The next call tries again rather than answering a broken copy.
  write_zip(zip, {stored("bad.txt", "fixed")});
  EXPECT_EQ(read_file(archive::temp_extract(path).value_or("/nonexistent")), "fixed");
}

TEST_F(TempExtract, RefusesAPlantedSymbolicLink) {
  const std::string zip = write_zip(work_ / "l.zip", {stored("f.txt", "data")});
  std::filesystem::create_directories(tmp_);
  std::filesystem::create_directories(work_ / "elsewhere");
  std::filesystem::create_directory_symlink(work_ / "elsewhere", tmp_ + "orvane-view");
  const auto got = archive::temp_extract(zip + "!/f.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), tmp_ + "orvane-view: refusing a symbolic link as the temporary folder");
  EXPECT_EQ(count_in(work_ / "elsewhere"), 0u);
}

TEST_F(TempExtract, AnotherUsersFixedFolderLeadsToOneOfOurOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  const std::string zip = write_zip(work_ / "o.zip", {stored("f.txt", "data")});
  std::filesystem::create_directories(tmp_ + "orvane-view");
  ASSERT_EQ(::chown((tmp_ + "orvane-view").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((tmp_ + "orvane-view").c_str(), 0700), 0);
  const auto got = archive::temp_extract(zip + "!/f.txt");
  const std::string own = tmp_ + "orvane-view-" + std::to_string(::geteuid());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, own + "/" + archive::path_hash_hex(zip + "!/f.txt") + "/f.txt");
  EXPECT_EQ(read_file(*got), "data");
  EXPECT_EQ(mode_of(own), 0700u);
  EXPECT_EQ(count_in(tmp_ + "orvane-view"), 0u);
}

// The case the fallback exists for: an unprivileged user, the fixed folder made first by
// someone else (here root). Runs the real command as "nobody".
TEST_F(TempExtract, AnUnprivilegedUserGetsAFolderOfItsOwnAndALinkThereIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  constexpr uid_t kNobody = 65534;
  const std::string zip = write_zip(work_ / "u.zip", {stored("f.txt", "for nobody")});
  // Reachable by nobody: the work folder and the archive readable, the temp folder shared
  // the way /tmp is.
  ASSERT_EQ(::chmod(work_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(zip.c_str(), 0644), 0);
  std::filesystem::create_directories(tmp_ + "orvane-view");
  ASSERT_EQ(::chmod(tmp_.c_str(), 01777), 0);
  const auto as_nobody = [&](const std::string& path, int* status) {
    return run_capture("TMPDIR=" + tmp_ + " setpriv --reuid=65534 --regid=65534 --clear-groups " +
                           build_path("tools/ovk-invoke") + " temp_extract '{\"path\":\"" + path + "\"}' 2>&1",
                       status);
  };
  int status = -1;
  const std::string own = tmp_ + "orvane-view-65534";
  const std::string path = zip + "!/f.txt";
  EXPECT_EQ(as_nobody(path, &status), "\"" + own + "/" + archive::path_hash_hex(path) + "/f.txt\"\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(own + "/" + archive::path_hash_hex(path) + "/f.txt"), "for nobody");
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Someone plants a link at the per-user name: refused, nothing lands where it points.
  std::filesystem::remove_all(own);
  std::filesystem::create_directories(work_ / "elsewhere");
  ASSERT_EQ(::chmod((work_ / "elsewhere").c_str(), 0777), 0);
  std::filesystem::create_directory_symlink(work_ / "elsewhere", own);
  EXPECT_EQ(as_nobody(path, &status), own + ": the temporary folder belongs to another user\n");
  EXPECT_EQ(status, 1);
  // ... and so is a link of its own making.
  ASSERT_EQ(::lchown(own.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(as_nobody(path, &status), own + ": refusing a symbolic link as the temporary folder\n");
  EXPECT_EQ(count_in(work_ / "elsewhere"), 0u);
}

TEST_F(TempExtract, AnswersThroughTheRouter) {
  const std::string zip = write_zip(work_ / "c.zip", {stored("b.txt", "via command")});
  int status = 0;
  const std::string out = run_capture(
      "TMPDIR=" + tmp_ + " " + build_path("tools/ovk-invoke") + " temp_extract '{\"path\":\"" + zip + "!/b.txt\"}'",
      &status);
  EXPECT_EQ(status, 0);
  const std::string copy = archive::temp_copy_folder(tmp_, zip + "!/b.txt") + "/b.txt";
  EXPECT_EQ(out, "\"" + copy + "\"\n");
  EXPECT_EQ(read_file(copy), "via command");
}
