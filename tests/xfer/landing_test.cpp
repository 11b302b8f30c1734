// What the local side of a copy writes, through the real command table: the permission
// bits a copy gets, links in the destination that are refused instead of written
// through, a link loop that fails only itself, and sparse files that keep their holes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "archive/zip_writer.hpp"
#include "capture.hpp"
#include "support/temp_dir.hpp"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using xfer_test::done_failed;
using xfer_test::done_ok;
using xfer_test::Json;

namespace {

namespace stdfs = std::filesystem;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777U : 0xFFFFU;
}

std::string octal(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

// Sets the process's umask for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

// Every name below `root`, links included and not followed, with "/" after folders.
std::set<std::string> names_below(const std::string& root) {
  std::set<std::string> out;
  if (!stdfs::exists(stdfs::symlink_status(root))) return out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string rel = stdfs::relative(it->path(), root).string();
    out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return out;
}

struct ModeRow {
  unsigned source;
  mode_t umask;
};
constexpr ModeRow kModeRows[] = {{0600, 022}, {0640, 022}, {0755, 022}, {04755, 022},
                                 {0600, 077}, {0640, 077}, {0755, 077}, {04755, 077}};

using Landing = xfer_test::Transfers;

}  // namespace

// A copy gets the source's rwx bits (never setuid) less the umask, whether its target is
// new or replaces a file of other bits; so does a duplicate and an entry extracted from
// an archive made on Unix. An entry without Unix attributes gets 0666 less the umask.
TEST_F(Landing, ModesTable) {
  for (const ModeRow& row : kModeRows) {
    const unsigned want = row.source & 0777U & ~static_cast<unsigned>(row.umask);
    SCOPED_TRACE("source " + octal(row.source) + ", umask " + octal(row.umask));
    TempDir t;
    write_file(t / "src/key", "contents");
    ASSERT_EQ(::chmod((t / "src/key").c_str(), row.source), 0);
    write_file(t / "over/key", "older");
    ASSERT_EQ(::chmod((t / "over/key").c_str(), 0666 & ~row.source), 0);
    testing_support::write_zip(t / "a.zip", {[&] {
                                               auto item = testing_support::stored("unix.txt", "from unix");
                                               item.external_attrs = (0100000U | row.source) << 16;
                                               return item;
                                             }(),
                                             testing_support::stored("plain.txt", "no attributes")});

    const UmaskScope mask(row.umask);
    for (const std::string dest : {"fresh", "over"}) {
      SCOPED_TRACE(dest);
      const auto id = start("copy", {t / "src/key"}, t / dest);
      EXPECT_EQ(wait_done(id), done_ok(id));
      EXPECT_EQ(read_file(t / dest + "/key"), "contents");
      EXPECT_EQ(octal(mode_of(t / dest + "/key")), octal(want));
    }
    EXPECT_EQ(call("duplicate_paths", {{"paths", {t / "src/key"}}}).body, "null");
    EXPECT_EQ(octal(mode_of(t / "src/key (2)")), octal(want)) << "duplicate";

    const auto id = start("copy", {t / "a.zip!/unix.txt", t / "a.zip!/plain.txt"}, t / "out");
    EXPECT_EQ(wait_done(id), done_ok(id));
    EXPECT_EQ(octal(mode_of(t / "out/unix.txt")), octal(want)) << "entry made on Unix";
    EXPECT_EQ(octal(mode_of(t / "out/plain.txt")), octal(0666U & ~static_cast<unsigned>(row.umask)))
        << "entry without attributes";
  }
}

// A link already in the destination, at the item's own name or below it, is refused for
// copies and moves alike; nothing reaches the folder it points to. Links in and above
// the chosen destination folder are the user's and are followed.
TEST_F(Landing, LinkInTheDestinationIsRefused) {
  struct Row {
    const char* op;
    const char* link;  // below dst, pointing to OUTSIDE
  };
  for (const Row row : {Row{"copy", "dir"}, Row{"copy", "dir/sub"}, Row{"move", "dir"}, Row{"move", "dir/sub"}}) {
    SCOPED_TRACE(std::string(row.op) + " with a link at dst/" + row.link);
    TempDir t;
    write_file(t / "src/dir/sub/f", "payload");
    write_file(t / "src/dir/top.txt", "top");
    stdfs::create_directories(t / "OUTSIDE");
    stdfs::create_directories(t / "dst/dir");
    if (std::string(row.link) == "dir") stdfs::remove(t / "dst/dir");
    stdfs::create_directory_symlink(t / "OUTSIDE", t / "dst" + "/" + row.link);

    const auto id = start(row.op, {t / "src/dir"}, t / "dst");
    EXPECT_EQ(wait_done(id), done_failed(id, t / "dst/" + row.link + ": refusing to write through a link"));
    EXPECT_EQ(names_below(t / "OUTSIDE"), std::set<std::string>{});
    EXPECT_EQ(read_file(t / "src/dir/sub/f"), "payload") << "the source stays whole";
  }

  // The chosen folder itself may be reached through a link.
  TempDir t;
  write_file(t / "src/dir/sub/f", "payload");
  stdfs::create_directories(t / "real");
  stdfs::create_directory_symlink(t / "real", t / "chosen");
  const auto id = start("copy", {t / "src/dir"}, t / "chosen");
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(read_file(t / "real/dir/sub/f"), "payload");
}

// A link loop inside a copied folder fails that link alone: every other item is copied,
// then the copy (or the duplicate) ends with the loop's message.
TEST_F(Landing, LinkLoopFailsOnlyItself) {
  TempDir t;
  write_file(t / "tree/a.txt", "a");
  write_file(t / "tree/sub/b.txt", "b");
  write_file(t / "tree/z/c.txt", "c");
  stdfs::create_symlink("loop", t / "tree/sub/loop");
  const std::set<std::string> copied{"a.txt", "sub/", "sub/b.txt", "z/", "z/c.txt"};
  const std::string message = t / "tree/sub/loop: too many levels of symbolic links";

  const auto id = start("copy", {t / "tree"}, t / "dst");
  EXPECT_EQ(wait_done(id), done_failed(id, message));
  EXPECT_EQ(names_below(t / "dst/tree"), copied);
  EXPECT_EQ(read_file(t / "dst/tree/z/c.txt"), "c");

  const auto dup = call("duplicate_paths", {{"paths", {t / "tree"}}});
  EXPECT_FALSE(dup.ok());
  EXPECT_EQ(dup.body, message);
  EXPECT_EQ(names_below(t / "tree (2)"), copied);
}

// A sparse file is copied by its data: the holes stay holes, the bytes read back equal.
TEST_F(Landing, SparseFileKeepsItsHoles) {
  TempDir t;
  constexpr off_t kSize = 64 << 20;
  const std::string src = t / "sparse.img";
  {
    const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    const std::string head(4096, 'h'), middle(8192, 'm'), tail(100, 't');
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), 32 << 20), static_cast<ssize_t>(middle.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kSize - 100), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  struct stat s {};
  ASSERT_EQ(::stat(src.c_str(), &s), 0);
  if (s.st_blocks * 512 >= kSize) GTEST_SKIP() << "the test folder's file system stores no holes";

  const auto id = start("copy", {src}, t / "dst", Json::object(), 1, kSize);
  EXPECT_EQ(wait_done(id), done_ok(id));
  struct stat d {};
  ASSERT_EQ(::stat((t / "dst/sparse.img").c_str(), &d), 0);
  EXPECT_EQ(d.st_size, kSize);
  EXPECT_LE(d.st_blocks * 512, std::max<off_t>(s.st_blocks * 512, 1 << 20)) << "allocated bytes of the copy";
  EXPECT_TRUE(read_file(src) == read_file(t / "dst/sparse.img")) << "contents differ";
}
