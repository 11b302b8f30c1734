/*
 * Drives the copy engine's copy, move, unique-naming, pending-file and counting calls against real
 * folders, using a folder under shared memory wherever a test needs a second volume. A test builds
 * a small tree, then runs fs::copy_node or fs::move_node with an fs::Job, which carries the
 * per-destination decisions, the done and skipped counters, the cancel flag and the list of items
 * left out, together with a progress callback. Failures arrive from inside that callback, which
 * raises the cancel flag, swaps the open source descriptor for a folder's, or rewrites the source;
 * other tests lower the file-size or open-file limits around the call. Moves get a FakeTrash whose
 * requests show which sources were sent away.
 */
#include "fs/copy_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/delete.hpp"
#include "platform/fake_trash.hpp"
#include "support/temp_dir.hpp"

using testing_support::FakeTrash;
using testing_support::holds_bytes;
using testing_support::read_file;
using testing_support::ShmDir;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Records the current path of every progress call, then runs the optional hook with the job inside
// the engine's own call, so a hook sees the counters mid-copy and acts before the next step. fn
// captures this, so the Progress must outlive the copy it is handed to.
struct Progress {
  std::vector<std::string> calls;
  std::function<void(fs::Job&)> hook;
  fs::ProgressFn fn() {
    return [this](fs::Job& job, const std::string& current) {
      calls.push_back(current);
      if (hook) hook(job);
    };
  }
};

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Deterministic letters whose value depends on position, with the block index i / 4096 mixed in so
// blocks differ: byte 0 is 'a', byte 1 is 'h', and byte 4096 is 'v', since 4096 * 7 + 1 = 28 673
// leaves 21 after dividing by 26.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// Uses lstat, so a link is seen as itself and a dangling link still counts.
bool is_link(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The two folders lie on different file systems.
bool across_volumes(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

// A bound socket left at `path`, as a program that ended leaves one.
std::string make_socket(const std::string& path) {
  // The socket is closed right after bind, and the file bind made stays at path. The expectations
  // fail the test without stopping it, and the copy into sun_path stops one byte short of its size
  // so the zeroed last byte still ends the string.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  EXPECT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, std::min(path.size(), sizeof addr.sun_path - 1));
  EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  return path;
}

}  // namespace

TEST(UniqueName, NamingTable) {
  TempDir t;
  write_file(t / "photo.jpg", "");
  write_file(t / "photo (2).jpg", "");
  const struct {
    std::string name, expected;
  } cases[] = {
      {"photo.jpg", "photo (3).jpg"}, {"archive.tar.gz", "archive.tar (2).gz"},
      {".profile", ".profile (2)"},   {".bashrc", ".bashrc (2)"},
      {"README", "README (2)"},       {"notes.", "notes (2)."},
      {"Docs", "Docs (2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::unique_name(t / c.name), t / c.expected) << c.name;
}

TEST(UniqueName, DanglingLinkCountsAsTaken) {
  TempDir t;
  ASSERT_EQ(::symlink("/nonexistent/target", (t / "a (2).txt").c_str()), 0);
  EXPECT_EQ(fs::unique_name(t / "a.txt"), t / "a (3).txt");
}

// A file and a link are removed, the link's target staying; a folder is refused, and a second
// removal of f, now gone, fails with the OS message.
TEST(RemoveExisting, FileLinkAndFolder) {
  TempDir t;
  write_file(t / "f", "x");
  write_file(t / "target", "keep");
  ASSERT_EQ(::symlink((t / "target").c_str(), (t / "link").c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(t / "dir"));
  EXPECT_TRUE(fs::remove_existing(t / "f"));
  EXPECT_TRUE(fs::remove_existing(t / "link"));
  EXPECT_EQ(read_file(t / "target"), "keep");
  EXPECT_EQ(fs::remove_existing(t / "dir").error(), t / "dir" + ": refusing to replace a folder with a file");
  EXPECT_EQ(fs::remove_existing(t / "f").error(), t / "f" + ": No such file or directory (os error 2)");
}

// Two full chunks and 123 bytes more, so the copy takes more than one step; every progress call
// names the destination, not the source, and the new file counts as one file of the data's size.
TEST(CopyFile, ChunksCountersAndProgress) {
  TempDir t;
  const std::string data = pattern(2 * fs::kChunkBytes + 123);
  write_file(t / "src.bin", data);
  fs::Job job;
  Progress p;
  ASSERT_TRUE(fs::copy_node(t / "src.bin", t / "out/deep/dst.bin", job, p.fn()));
  EXPECT_EQ(read_file(t / "out/deep/dst.bin"), data);
  EXPECT_EQ(job.done_files, 1u);
  EXPECT_EQ(job.done_bytes, data.size());
  // One call per step, then one for the finished file. The first step is 1 MiB; the
  // next may be twice that when the first was quick, so two or three steps.
  ASSERT_GE(p.calls.size(), 3u);
  ASSERT_LE(p.calls.size(), 4u);
  EXPECT_EQ(p.calls, std::vector<std::string>(p.calls.size(), t / "out/deep/dst.bin"));
  struct stat st {};
  ASSERT_EQ(::stat((t / "out/deep/dst.bin").c_str(), &st), 0);
  // The mask can only be read by setting it, so 0 is set briefly and the old mask put back at
  // once; the created file's mode must be 0666 less that mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// 40 chunks and 5 bytes. Each progress call reports the bytes done so far: the first exactly one
// chunk, each later step at most 16 chunks more, and the finish repeating the final count.
TEST(CopyFile, StepsStartAtOneMebibyteAndNeverExceedSixteen) {
  TempDir t;
  const std::string data = pattern(40 * fs::kChunkBytes + 5);
  write_file(t / "src.bin", data);
  fs::Job job;
  std::vector<std::uint64_t> seen;
  const fs::ProgressFn record = [&](fs::Job& j, const std::string&) { seen.push_back(j.done_bytes); };
  ASSERT_TRUE(fs::copy_node(t / "src.bin", t / "dst.bin", job, record));
  EXPECT_EQ(read_file(t / "dst.bin"), data);
  ASSERT_GE(seen.size(), 4u);  // 40 MiB in steps of at most 16 MiB, then the finish
  EXPECT_EQ(seen.front(), fs::kChunkBytes);
  // Stops before the last entry, which equals the one before it and would fail the
  // strictly-greater check.
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_LE(seen[i] - seen[i - 1], 16 * fs::kChunkBytes);
  }
  EXPECT_EQ(seen.back(), data.size());
  EXPECT_EQ(seen[seen.size() - 2], data.size());  // the finish repeats the last count
}

// The empty file copies empty and counts as one file of no bytes; the link is followed, so its
// copy is a regular file with the 8 bytes of contents, giving 2 files and 8 bytes.
TEST(CopyFile, EmptyFileAndLinkToFileIsFollowed) {
  TempDir t;
  write_file(t / "empty", "");
  write_file(t / "real", "contents");
  ASSERT_EQ(::symlink("real", (t / "link").c_str()), 0);
  fs::Job job;
  Progress p;
  ASSERT_TRUE(fs::copy_node(t / "empty", t / "empty.copy", job, p.fn()));
  ASSERT_TRUE(fs::copy_node(t / "link", t / "link.copy", job, p.fn()));
  EXPECT_EQ(read_file(t / "empty.copy"), "");
  EXPECT_FALSE(is_link(t / "link.copy"));
  EXPECT_EQ(read_file(t / "link.copy"), "contents");
  EXPECT_EQ(job.done_files, 2u);
  EXPECT_EQ(job.done_bytes, 8u);
}

TEST(CopyFile, Decisions) {
  TempDir t;
  write_file(t / "src/photo.jpg", "new!");
  write_file(t / "dst/photo.jpg", "old");
  write_file(t / "dst/photo (2).jpg", "older");
  Progress p;
  {
    fs::Job job;
    // photo (2).jpg is taken, so keep_both lands the new file as photo (3).jpg and leaves
    // photo.jpg as it was.
    job.decisions[t / "dst/photo.jpg"] = fs::decode_decision("keep_both");
    ASSERT_TRUE(fs::copy_node(t / "src/photo.jpg", t / "dst/photo.jpg", job, p.fn()));
    EXPECT_EQ(read_file(t / "dst/photo (3).jpg"), "new!");
    EXPECT_EQ(read_file(t / "dst/photo.jpg"), "old");
  }
  {
    fs::Job job;
    // A skip still counts the file as done with its 4 source bytes and adds one to skipped, but
    // makes no progress call.
    job.decisions[t / "dst/photo.jpg"] = fs::decode_decision("skip");
    p.calls.clear();
    ASSERT_TRUE(fs::copy_node(t / "src/photo.jpg", t / "dst/photo.jpg", job, p.fn()));
    EXPECT_EQ(read_file(t / "dst/photo.jpg"), "old");
    EXPECT_EQ(job.skipped, 1u);
    EXPECT_EQ(job.done_files, 1u);
    EXPECT_EQ(job.done_bytes, 4u);
    EXPECT_TRUE(p.calls.empty());
  }
  {
    // A decision only matters for a destination that exists.
    fs::Job job;
    job.decisions[t / "dst/fresh.jpg"] = fs::decode_decision("skip");
    job.decisions[t / "dst/fresh2.jpg"] = fs::decode_decision("keep_both");
    ASSERT_TRUE(fs::copy_node(t / "src/photo.jpg", t / "dst/fresh.jpg", job, p.fn()));
    ASSERT_TRUE(fs::copy_node(t / "src/photo.jpg", t / "dst/fresh2.jpg", job, p.fn()));
    EXPECT_EQ(read_file(t / "dst/fresh.jpg"), "new!");
    EXPECT_EQ(read_file(t / "dst/fresh2.jpg"), "new!");
    EXPECT_EQ(job.skipped, 0u);
  }
  {
    // Any value but skip and keep_both overwrites.
    fs::Job job;
    // With "Skip" in a capital the file is overwritten, so the value's case counts; the listing
    // shows no further numbered name was made.
    job.decisions[t / "dst/photo.jpg"] = fs::decode_decision("Skip");
    ASSERT_TRUE(fs::copy_node(t / "src/photo.jpg", t / "dst/photo.jpg", job, p.fn()));
    EXPECT_EQ(read_file(t / "dst/photo.jpg"), "new!");
    EXPECT_EQ(names_in(t / "dst"),
              (std::set<std::string>{"photo.jpg", "photo (2).jpg", "photo (3).jpg", "fresh.jpg", "fresh2.jpg"}));
  }
}

// A folder in the destination's place is refused with its contents untouched. A link, working or
// dangling, is replaced by a regular file, and the file the working link named keeps its contents.
TEST(CopyFile, OverwriteRefusesFolderAndReplacesLinkNotTarget) {
  TempDir t;
  write_file(t / "src", "new");
  write_file(t / "dst/keep", "inside");
  write_file(t / "elsewhere", "target of the link");
  ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "link").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/x", (t / "dangling").c_str()), 0);
  fs::Job job;
  Progress p;
  EXPECT_EQ(fs::copy_node(t / "src", t / "dst", job, p.fn()).error(),
            t / "dst" + ": refusing to replace a folder with a file");
  EXPECT_EQ(read_file(t / "dst/keep"), "inside");
  ASSERT_TRUE(fs::copy_node(t / "src", t / "link", job, p.fn()));
  ASSERT_TRUE(fs::copy_node(t / "src", t / "dangling", job, p.fn()));
  EXPECT_FALSE(is_link(t / "link"));
  EXPECT_FALSE(is_link(t / "dangling"));
  EXPECT_EQ(read_file(t / "link"), "new");
  EXPECT_EQ(read_file(t / "dangling"), "new");
  EXPECT_EQ(read_file(t / "elsewhere"), "target of the link");
}

// Three names for one file: itself, a hard link and a relative symlink. Each is refused as the
// same file before anything is written, and the folder ends with no extra names.
TEST(CopyFile, NeverOntoItself) {
  TempDir t;
  write_file(t / "f", "precious");
  ASSERT_EQ(::link((t / "f").c_str(), (t / "hard").c_str()), 0);
  ASSERT_EQ(::symlink("f", (t / "soft").c_str()), 0);
  for (const std::string& dest : {t / "f", t / "hard", t / "soft"}) {
    fs::Job job;
    Progress p;
    EXPECT_EQ(fs::copy_node(t / "f", dest, job, p.fn()).error(), dest + ": source and destination are the same file");
    EXPECT_EQ(read_file(t / "f"), "precious");
  }
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"f", "hard", "soft"}));
}

TEST(CopyFile, SpecialFilesAreRefusedWithoutBlocking) {
  TempDir t;
  // This mkfifo fails because tree does not exist yet; write_file then makes it. A fifo, a
  // character device and a socket at the top of a copy are each returned as errors, not added to
  // left_out, and none of them blocks the copy.
  ASSERT_EQ(::mkfifo((t / "tree/pipe").c_str(), 0600), -1);  // no folder yet
  write_file(t / "tree/a", "a");
  ASSERT_EQ(::mkfifo((t / "tree/pipe").c_str(), 0600), 0);
  fs::Job job;
  Progress p;
  EXPECT_EQ(fs::copy_node(t / "tree/pipe", t / "out", job, p.fn()).error(), t / "tree/pipe" + ": not a regular file");
  EXPECT_EQ(fs::copy_node("/dev/null", t / "null", job, p.fn()).error(), "/dev/null: not a regular file");
  const std::string sock_path = make_socket(t / "sock");
  EXPECT_EQ(fs::copy_node(sock_path, t / "sock.copy", job, p.fn()).error(), sock_path + ": not a regular file");
  EXPECT_TRUE(job.left_out.empty());
}

TEST(CopyNode, SpecialFilesInsideAFolderAreLeftOutAndNamed) {
  // Runs once as a copy and once as a move. Inside a folder, special files do not stop the walk:
  // each is named in left_out with its reason and counted in skipped, while the regular files
  // around them, those in sub included, land.
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    // A move's sources lie on another volume, so the move copies.
    TempDir here;
    ShmDir shm;
    const TempDir& t = move ? static_cast<const TempDir&>(shm) : here;
    ASSERT_TRUE(!move || across_volumes(shm.path(), here.path()));
    std::set<std::string> files;
    for (int i = 0; i < 5; ++i) files.insert("file" + std::to_string(i) + ".txt");
    for (const std::string& f : files) write_file(t / ("f/" + f), f);
    write_file(t / "f/sub/x", "x");
    ASSERT_EQ(::mkfifo((t / "f/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((t / "f/sub/pipe2").c_str(), 0600), 0);
    make_socket(t / "f/sock");
    ASSERT_EQ(::symlink("pipe", (t / "f/to-pipe").c_str()), 0);
    std::filesystem::create_directory(t / "holding");
    FakeTrash trash(t / "holding");
    fs::Job job;
    Progress p;
    const std::string dest = here / "new/f";
    const auto r = move ? fs::move_node(t / "f", dest, job, p.fn(), trash) : fs::copy_node(t / "f", dest, job, p.fn());
    ASSERT_TRUE(r) << r.error();
    std::set<std::string> left{t / "f/pipe: not a regular file", t / "f/sock: not a regular file",
                               t / "f/sub/pipe2: not a regular file"};
    std::set<std::string> copied = files;
    copied.insert("sub");
    // to-pipe is a link to the fifo: a copy follows it and leaves it out, giving 4 left out, while
    // a move carries the link itself, giving 3.
    if (move) {
      copied.insert("to-pipe");  // a link moves as itself
    } else {
      left.insert(t / "f/to-pipe: not a regular file");
    }
    EXPECT_EQ(std::set<std::string>(job.left_out.begin(), job.left_out.end()), left);
    EXPECT_EQ(job.skipped, left.size());
    EXPECT_EQ(names_in(dest), copied);
    EXPECT_EQ(names_in(dest + "/sub"), std::set<std::string>{"x"});
    for (const std::string& f : files) EXPECT_EQ(read_file(dest + "/" + f), f);
    if (move) {
      // What was left out stays where it was, with the folders holding it.
      EXPECT_EQ(names_in(t / "f"), (std::set<std::string>{"pipe", "sock", "sub"}));
      EXPECT_EQ(names_in(t / "f/sub"), std::set<std::string>{"pipe2"});
    } else {
      // A copy leaves the source whole: the five files, sub, pipe, sock and to-pipe are
      // files.size() + 4 names.
      EXPECT_EQ(names_in(t / "f").size(), files.size() + 4);
    }
  }
}

// A link to a folder is copied as a link with the same text, not followed, and an empty folder is
// made empty.
TEST(CopyNode, TreeWithFolderLinkAndEmptyFolder) {
  TempDir t;
  write_file(t / "src/a.txt", "aa");
  write_file(t / "src/sub/b.txt", "bbb");
  ASSERT_TRUE(std::filesystem::create_directories(t / "src/empty"));
  ASSERT_TRUE(std::filesystem::create_directories(t / "outside/x"));
  ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "src/to-folder").c_str()), 0);
  fs::Job job;
  Progress p;
  ASSERT_TRUE(fs::copy_node(t / "src", t / "dst", job, p.fn()));
  EXPECT_EQ(read_file(t / "dst/a.txt"), "aa");
  EXPECT_EQ(read_file(t / "dst/sub/b.txt"), "bbb");
  EXPECT_TRUE(std::filesystem::is_directory(t / "dst/empty"));
  EXPECT_TRUE(std::filesystem::is_empty(t / "dst/empty"));
  ASSERT_TRUE(is_link(t / "dst/to-folder"));
  EXPECT_EQ(std::filesystem::read_symlink(t / "dst/to-folder"), t / "outside");
  // Three files, a.txt, b.txt and the link, but 5 bytes, the two files' 2 and 3: the copied link
  // adds a file and no bytes.
  EXPECT_EQ(job.done_files, 3u);
  EXPECT_EQ(job.done_bytes, 5u);
}

// An empty folder makes no progress call and adds nothing to any counter.
TEST(CopyNode, EmptyFolderChangesNoCounter) {
  TempDir t;
  ASSERT_TRUE(std::filesystem::create_directories(t / "e"));
  fs::Job job;
  Progress p;
  ASSERT_TRUE(fs::copy_node(t / "e", t / "e2", job, p.fn()));
  EXPECT_TRUE(std::filesystem::is_directory(t / "e2"));
  EXPECT_EQ(job.done_files + job.done_bytes + job.skipped, 0u);
  EXPECT_TRUE(p.calls.empty());
}

// Copying a folder to a path inside it, or onto itself, is refused before anything is made, so b
// still holds only f.
TEST(CopyNode, FolderIntoItselfIsRefused) {
  TempDir t;
  write_file(t / "a/b/f", "x");
  fs::Job job;
  Progress p;
  EXPECT_EQ(fs::copy_node(t / "a", t / "a/b/a", job, p.fn()).error(),
            t / "a/b/a" + ": cannot copy a folder into itself");
  EXPECT_EQ(fs::copy_node(t / "a", t / "a", job, p.fn()).error(), t / "a" + ": cannot copy a folder into itself");
  EXPECT_EQ(names_in(t / "a/b"), std::set<std::string>{"f"});
  // A sibling whose name merely starts with the folder's is fine.
  EXPECT_TRUE(fs::copy_node(t / "a", t / "ab", job, p.fn()));
}

// The dangling link is followed during the copy, and its failure ends the whole copy with the OS
// error rather than being left out the way a special file is.
TEST(CopyNode, FirstFailureStopsTheFolder) {
  TempDir t;
  write_file(t / "src/f", "1");
  ASSERT_EQ(::symlink("/nonexistent/gone", (t / "src/dangling").c_str()), 0);
  fs::Job job;
  Progress p;
  const auto r = fs::copy_node(t / "src", t / "dst", job, p.fn());
  EXPECT_EQ(r.error(), t / "src/dangling" + ": No such file or directory (os error 2)");
}

namespace {

// Fault injection: the open source descriptor is replaced by a folder's, so the next
// read of the source fails the way a failing disk would.
void break_source(const std::string& src) {
  // Walks /proc/self/fd, where each entry is a link to what that descriptor has open, and dup2s a
  // descriptor of / over each one open on src, so the number stays valid but now reads a folder,
  // failing with EISDIR (os error 21). It acts only while the engine holds the source open, that
  // is from inside a progress call, and it swaps any other descriptor on the same path too.
  const std::string self = "/proc/self/fd";
  DIR* d = ::opendir(self.c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = ::readdir(d)) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(self + "/" + e->d_name, ec);
    if (!ec && target == src) {
      const int folder = ::open("/", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(::dup2(folder, std::stoi(e->d_name)), 0);
      ::close(folder);
    }
  }
  ::closedir(d);
}

}  // namespace

// The source breaks at the first progress call, after one step has been written; the error names
// the source, and the destination keeps its old contents with no temporary left beside it.
TEST(CopyFile, OverwriteKeepsOldFileWhenSourceFailsHalfWay) {
  TempDir t;
  write_file(t / "big", pattern(3 * fs::kChunkBytes));
  write_file(t / "dst/old", "the old contents");
  fs::Job job;
  Progress p;
  p.hook = [&](fs::Job&) {
    if (p.calls.size() == 1) break_source(t / "big");
  };
  const auto r = fs::copy_node(t / "big", t / "dst/old", job, p.fn());
  EXPECT_EQ(r.error(), t / "big" + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(t / "dst/old"), "the old contents");
  EXPECT_EQ(names_in(t / "dst"), std::set<std::string>{"old"});
}

// Cancelling from the first progress call ends the copy there: one call in all, the error
// "cancelled", and the old file untouched.
TEST(CopyFile, OverwriteKeepsOldFileWhenCancelledHalfWay) {
  TempDir t;
  write_file(t / "big", pattern(3 * fs::kChunkBytes));
  write_file(t / "dst/old", "the old contents");
  fs::Job job;
  Progress p;
  p.hook = [&](fs::Job& j) { j.cancel->store(true); };
  EXPECT_EQ(fs::copy_node(t / "big", t / "dst/old", job, p.fn()).error(), "cancelled");
  EXPECT_EQ(p.calls.size(), 1u);
  EXPECT_EQ(read_file(t / "dst/old"), "the old contents");
  EXPECT_EQ(names_in(t / "dst"), std::set<std::string>{"old"});
}

// A file-size limit of one and a half chunks lets the first step through and fails a later write,
// after the old file has been read as the target to replace.
TEST(CopyFile, OverwriteKeepsOldFileWhenDestinationFillsUp) {
  TempDir t;
  write_file(t / "big", pattern(3 * fs::kChunkBytes));
  write_file(t / "dst/old", "the old contents");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so an oversize write fails with EFBIG (os error 27) instead of the signal
  // ending the process; limit and handler are restored before any expectation runs.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = fs::kChunkBytes + fs::kChunkBytes / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  fs::Job job;
  Progress p;
  const auto r = fs::copy_node(t / "big", t / "dst/old", job, p.fn());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.error(), t / "dst/old" + ": File too large (os error 27)");
  EXPECT_EQ(read_file(t / "dst/old"), "the old contents");
  EXPECT_EQ(names_in(t / "dst"), std::set<std::string>{"old"});
}

TEST(CopyFile, NewFileCancelledOrFailedLeavesNothing) {
  TempDir t;
  write_file(t / "big", pattern(3 * fs::kChunkBytes));
  write_file(t / "done", "finished earlier");
  {
    // done lands first, so the later listings show a cancelled or failed file adds nothing beside
    // one that landed earlier.
    fs::Job job;
    Progress p;
    ASSERT_TRUE(fs::copy_node(t / "done", t / "out/done", job, p.fn()));
    p.hook = [&](fs::Job& j) { j.cancel->store(true); };
    EXPECT_EQ(fs::copy_node(t / "big", t / "out/big", job, p.fn()).error(), "cancelled");
    EXPECT_EQ(names_in(t / "out"), std::set<std::string>{"done"});
    // A raised flag stops the next item before it starts.
    EXPECT_EQ(fs::copy_node(t / "done", t / "out/again", job, p.fn()).error(), "cancelled");
    EXPECT_EQ(names_in(t / "out"), std::set<std::string>{"done"});
  }
  {
    fs::Job job;
    Progress p;
    p.hook = [&](fs::Job&) {
      if (p.calls.size() == 1) break_source(t / "big");
    };
    EXPECT_FALSE(fs::copy_node(t / "big", t / "out/partial", job, p.fn()));
    // A file cut short by a failure never carries the final name.
    EXPECT_EQ(names_in(t / "out"), std::set<std::string>{"done"});
  }
}

// A tree whose folders the copy makes lands its files on several threads: whatever
// happens, progress calls never overlap, the counters they see never go back, and every
// name in the copy carries complete contents.
TEST(CopyNode, ManyFilesInNewFoldersEndCompleteCancelledOrAtTheFirstFailure) {
  enum class Fault { none, cancel, failing_source };
  const struct {
    Fault fault;
    const char* name;
  } rows[] = {{Fault::none, "no fault"}, {Fault::cancel, "cancelled"}, {Fault::failing_source, "a failing source"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir t;
    // Three folders of 150 files whose sizes (i * 37) % 9000 run from 0 (i = 0) to 5513 (i = 149),
    // then one three-chunk file in d1: 451 files in all.
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (int d = 0; d < 3; ++d) {
      for (int i = 0; i < 150; ++i) {
        const std::string body = pattern(static_cast<std::size_t>((i * 37) % 9000));
        write_file(t / ("src/d" + std::to_string(d) + "/f" + std::to_string(i)), body);
        ++files;
        bytes += body.size();
      }
    }
    const std::string big = t / "src/d1/big";
    write_file(big, pattern(3 * fs::kChunkBytes));
    ++files;
    bytes += 3 * fs::kChunkBytes;

    fs::Job job;
    std::atomic<int> inside{0};
    bool overlapped = false;
    bool went_back = false;
    std::uint64_t calls = 0;
    std::uint64_t seen_files = 0;
    std::uint64_t seen_bytes = 0;
    const fs::ProgressFn progress = [&](fs::Job& j, const std::string& current) {
      // fetch_add answers the count before this call, so any non-zero answer means another
      // progress call was still inside.
      if (inside.fetch_add(1) != 0) overlapped = true;
      went_back = went_back || j.done_files < seen_files || j.done_bytes < seen_bytes;
      seen_files = j.done_files;
      seen_bytes = j.done_bytes;
      ++calls;
      // The cancel row raises the flag on the 40th call; the failing row breaks big's source at a
      // progress call naming its destination, which comes during its copy.
      if (row.fault == Fault::cancel && calls == 40) j.cancel->store(true);
      if (row.fault == Fault::failing_source && current == t / "dst/d1/big") break_source(big);
      inside.fetch_sub(1);
    };
    const auto r = fs::copy_node(t / "src", t / "dst", job, progress);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(went_back);
    switch (row.fault) {
      case Fault::none:
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(job.done_files, files);
        EXPECT_EQ(job.done_bytes, bytes);
        EXPECT_EQ(seen_files, files);
        EXPECT_EQ(seen_bytes, bytes);
        break;
      case Fault::cancel:
        EXPECT_EQ(r.error(), "cancelled");
        EXPECT_LT(job.done_files, files);
        break;
      case Fault::failing_source:
        EXPECT_EQ(r.error(), big + ": Is a directory (os error 21)");
        EXPECT_FALSE(std::filesystem::exists(t / "dst/d1/big"));
        break;
    }
    // Whatever happened, every regular file in dst must match its source byte for byte, and
    // done_files must equal their number.
    std::uint64_t landed = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(t / "dst")) {
      if (!e.is_regular_file()) continue;
      const auto rel = std::filesystem::relative(e.path(), t / "dst");
      EXPECT_EQ(read_file(e.path()), read_file((std::filesystem::path(t / "src") / rel).string())) << rel;
      ++landed;
    }
    EXPECT_EQ(landed, job.done_files);
  }
}

// Both landings, through unnamed files and (forced) hidden siblings: nothing under the
// final name before commit, nothing left after a drop, and a fresh target never takes a
// name that appeared meanwhile.
TEST(PendingFile, LandingTable) {
  // Runs the table for both kinds of temporary. With hidden siblings the pending file shows as a
  // second name in the folder; with unnamed files the folder shows only its existing name until
  // commit.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "hidden sibling" : "unnamed file");
    fs::force_named_temporaries(named);
    TempDir t;
    write_file(t / "f", "old");
    {
      auto r = fs::PendingFile::create(t / "f", fs::Landing::replace, 0666);
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(::write(r->fd(), "abandoned", 9), 9);
      EXPECT_EQ(names_in(t.path()).size(), named ? 2u : 1u);
    }
    // Leaving scope without commit dropped the pending file: f keeps "old" and no other name
    // remains.
    EXPECT_EQ(read_file(t / "f"), "old");
    EXPECT_EQ(names_in(t.path()), std::set<std::string>{"f"});
    auto r = fs::PendingFile::create(t / "f", fs::Landing::replace, 0666);
    ASSERT_TRUE(r);
    ASSERT_EQ(::write(r->fd(), "new", 3), 3);
    ASSERT_TRUE(r->commit());
    EXPECT_EQ(read_file(t / "f"), "new");
    EXPECT_EQ(names_in(t.path()), std::set<std::string>{"f"});
    // Both landings fail at create when the destination's folder is missing.
    EXPECT_FALSE(fs::PendingFile::create(t / "missing/f", fs::Landing::replace, 0666));
    EXPECT_FALSE(fs::PendingFile::create(t / "missing/f", fs::Landing::fresh, 0666));

    {
      auto fresh = fs::PendingFile::create(t / "g", fs::Landing::fresh, 0666);
      ASSERT_TRUE(fresh) << fresh.error();
      ASSERT_EQ(::write(fresh->fd(), "dropped", 7), 7);
      EXPECT_EQ(names_in(t.path()).size(), named ? 2u : 1u);
      // temp_name is empty exactly when the temporary is unnamed.
      EXPECT_EQ(fresh->temp_name().empty(), !named);
    }
    EXPECT_EQ(names_in(t.path()), std::set<std::string>{"f"});

    auto fresh = fs::PendingFile::create(t / "g", fs::Landing::fresh, 0666);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(::write(fresh->fd(), "mine", 4), 4);
    // A name that appears between create and commit wins: the fresh landing refuses with EEXIST
    // (os error 17) and the newcomer's contents stay.
    write_file(t / "g", "appeared meanwhile");
    EXPECT_EQ(fresh->commit().error(), (t / "g") + ": File exists (os error 17)");
    EXPECT_EQ(read_file(t / "g"), "appeared meanwhile");
    EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"f", "g"}));

    auto other = fs::PendingFile::create(t / "h", fs::Landing::fresh, 0666);
    ASSERT_TRUE(other);
    ASSERT_EQ(::write(other->fd(), "whole", 5), 5);
    ASSERT_TRUE(other->commit());
    EXPECT_EQ(read_file(t / "h"), "whole");
    EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"f", "g", "h"}));
  }
  // Puts the default back for the tests that follow in this process.
  fs::force_named_temporaries(false);
}

// On one volume the tree is renamed whole: the source is gone, a file mode such as 0600 survives,
// the counters still count the tree's 2 files and 8 bytes, and a single progress call names the
// destination.
TEST(MoveNode, RenameOnSameVolume) {
  TempDir t;
  write_file(t / "src/tree/a", "12345");
  write_file(t / "src/tree/b/c", "678");
  ASSERT_EQ(::chmod((t / "src/tree/a").c_str(), 0600), 0);
  FakeTrash trash(t.path());
  fs::Job job;
  Progress p;
  ASSERT_TRUE(fs::move_node(t / "src/tree", t / "dst", job, p.fn(), trash));
  EXPECT_FALSE(std::filesystem::exists(t / "src/tree"));
  EXPECT_EQ(read_file(t / "dst/b/c"), "678");
  EXPECT_EQ(std::filesystem::status(t / "dst/a").permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(job.done_files, 2u);
  EXPECT_EQ(job.done_bytes, 8u);
  EXPECT_EQ(p.calls, std::vector<std::string>{t / "dst"});
  // A link is moved by rename as the link itself.
  ASSERT_EQ(::symlink("dst/a", (t / "link").c_str()), 0);
  ASSERT_TRUE(fs::move_node(t / "link", t / "moved-link", job, p.fn(), trash));
  EXPECT_TRUE(is_link(t / "moved-link"));
  EXPECT_EQ(job.done_files, 3u);
  EXPECT_TRUE(trash.requests.empty());
}

// The destination's folders do not exist, so the file is copied there and its source sent to the
// Trash.
TEST(MoveNode, IntoMissingFolderCopiesThenTrashes) {
  TempDir t;
  write_file(t / "file", "f");
  write_file(t / "folder/x", "x");
  std::filesystem::create_directory(t / "holding");
  FakeTrash trash(t / "holding");
  fs::Job job;
  Progress p;
  ASSERT_TRUE(fs::move_node(t / "file", t / "new/deeper/file", job, p.fn(), trash));
  EXPECT_EQ(read_file(t / "new/deeper/file"), "f");
  EXPECT_EQ(trash.requests, std::vector<std::string>{t / "file"});
  // A folder is recreated there, its entries renamed in one by one.
  ASSERT_TRUE(fs::move_node(t / "folder", t / "new2/folder", job, p.fn(), trash));
  EXPECT_EQ(read_file(t / "new2/folder/x"), "x");
  EXPECT_FALSE(std::filesystem::exists(t / "folder"));
  // Still the one request from before: the folder's entry was renamed in rather than trashed, and
  // the source folder is gone.
  EXPECT_EQ(trash.requests.size(), 1u);
}

// The skipped file stays in the source and the destination keeps its own version, counted once in
// skipped; the Trash is asked for nothing.
TEST(MoveNode, MergeWithSkipKeepsSourceAndTrashFailureIsNamed) {
  TempDir t;
  write_file(t / "src/keep", "source version");
  write_file(t / "src/go", "go");
  write_file(t / "dst/keep", "destination version");
  std::filesystem::create_directory(t / "holding");
  FakeTrash trash(t / "holding");
  fs::Job job;
  job.decisions[t / "dst/keep"] = fs::decode_decision("skip");
  Progress p;
  ASSERT_TRUE(fs::move_node(t / "src", t / "dst", job, p.fn(), trash));
  EXPECT_EQ(read_file(t / "dst/keep"), "destination version");
  EXPECT_EQ(read_file(t / "src/keep"), "source version");
  EXPECT_EQ(read_file(t / "dst/go"), "go");
  EXPECT_EQ(job.skipped, 1u);
  EXPECT_TRUE(trash.requests.empty());  // "go" moved by rename

  write_file(t / "src/over", "over");
  write_file(t / "dst/over", "old");
  // Moving over an existing file leaves a source for the Trash; the fake refuses it, and the move
  // fails naming the Trash step and its reason, with the copy landed and the original still in
  // place.
  trash.refuse_path = t / "src/over";
  const auto r = fs::move_node(t / "src/over", t / "dst/over", job, p.fn(), trash);
  EXPECT_EQ(r.error(), t / "src/over" +
                           ": copied, but it could not be moved to the Trash (the Trash is full); the "
                           "original is still there");
  EXPECT_EQ(read_file(t / "src/over"), "over");
  EXPECT_EQ(read_file(t / "dst/over"), "over");
}

// A source that cannot go to the Trash (a share without one) after its copy: the move
// fails naming the Trash step, the copy and the original both stay, and nothing later is
// visited.
TEST(MoveNode, ASourceWithoutATrashIsKeptAndTheStepNamed) {
  TempDir t;
  testing_support::ShmDir shm;
  struct Row {
    std::string name;
    std::string src, dest, refused, copied;
  };
  write_file(t / "a/moveme.txt", "to move");
  write_file(t / "b/tree/first.txt", "first");
  const std::vector<Row> rows = {
      // The destination's folder does not exist yet: the rename fails and the file is copied.
      {"a file into a new folder", t / "a/moveme.txt", t / "new/moveme.txt", t / "a/moveme.txt", t / "new/moveme.txt"},
      // Another volume: the folder is recreated and its file copied.
      {"a folder onto another volume", t / "b/tree", shm.path() + "/tree", t / "b/tree/first.txt",
       shm.path() + "/tree/first.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::create_directories(t / "holding");
    FakeTrash trash(t / "holding");
    // The refused path is the one file the Trash is asked for, and refuse_reason supplies the text
    // quoted in the error.
    trash.refuse_path = row.refused;
    trash.refuse_reason = "Operation not supported";
    fs::Job job;
    Progress p;
    const std::string before = read_file(row.refused);
    const auto r = fs::move_node(row.src, row.dest, job, p.fn(), trash);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), row.refused +
                             ": copied, but it could not be moved to the Trash (Operation not supported); the original "
                             "is still there");
    EXPECT_EQ(read_file(row.refused), before);
    EXPECT_EQ(read_file(row.copied), before);
    EXPECT_EQ(trash.requests, std::vector<std::string>{row.refused});
  }
}

// A file moved onto itself fails, and a folder moved into its own subfolder fails with its own
// message; both leave contents untouched and send nothing to the Trash.
TEST(MoveNode, OntoItselfLosesNothing) {
  TempDir t;
  write_file(t / "f", "precious");
  write_file(t / "d/x", "x");
  FakeTrash trash(t.path());
  fs::Job job;
  Progress p;
  EXPECT_FALSE(fs::move_node(t / "f", t / "f", job, p.fn(), trash));
  EXPECT_EQ(fs::move_node(t / "d", t / "d/sub", job, p.fn(), trash).error(),
            t / "d/sub" + ": cannot move a folder into itself");
  EXPECT_EQ(read_file(t / "f"), "precious");
  EXPECT_EQ(read_file(t / "d/x"), "x");
  EXPECT_TRUE(trash.requests.empty());
}

TEST(MoveNode, AcrossVolumesCopiesEachFileThenTrashesIt) {
  TempDir t;
  struct stat here {
  }, shm{};
  // Skipped unless /dev/shm exists and lies on another device than the temporary folder.
  if (::stat(t.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  char tmpl[] = "/dev/shm/ovk-move-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string other = tmpl;
  write_file(other + "/tree/a", "a");
  write_file(other + "/tree/sub/b", "bb");
  ASSERT_EQ(::symlink("a", (other + "/tree/link").c_str()), 0);
  std::filesystem::create_directory(other + "/holding");
  FakeTrash trash(other + "/holding");
  fs::Job job;
  Progress p;
  const auto r = fs::move_node(other + "/tree", t / "tree", job, p.fn(), trash);
  // The outcome and the Trash requests are read before the shared-memory folder is removed, so it
  // is removed even when an assertion below ends the test.
  const auto left = std::filesystem::exists(other + "/tree");
  const auto requests = trash.requests;
  std::filesystem::remove_all(other);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(t / "tree/a"), "a");
  EXPECT_EQ(read_file(t / "tree/sub/b"), "bb");
  EXPECT_EQ(read_file(t / "tree/link"), "a");  // a moved-by-copy link becomes its file
  // Across volumes each file, the link included, has its own Trash request, and the emptied source
  // tree is gone.
  EXPECT_EQ(std::set<std::string>(requests.begin(), requests.end()),
            (std::set<std::string>{other + "/tree/a", other + "/tree/sub/b", other + "/tree/link"}));
  EXPECT_FALSE(left);
  EXPECT_EQ(job.done_files, 3u);
}

// Three files and 3 + 2 + 1 = 6 bytes; a missing root counts nothing rather than failing.
TEST(WalkCount, FilesBytesAndLinks) {
  TempDir t;
  write_file(t / "d/a", "123");
  write_file(t / "d/e/b", "45");
  ASSERT_EQ(::symlink("a", (t / "d/l").c_str()), 0);
  const auto c = fs::walk_count(t / "d");
  EXPECT_EQ(c.files, 3u);
  EXPECT_EQ(c.bytes, 6u);  // the link counts its own length, 1
  EXPECT_EQ(fs::walk_count(t / "missing").files, 0u);
}

namespace {

// Rewrites part of a file in place, as another program would.
void overwrite_at(const std::string& path, off_t at, std::string_view bytes) {
  // Writes at an offset without truncating, so an offset at the end appends.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Puts another file of the same size and the same times in place of `path`.
void replace_alike(const std::string& path) {
  // The newer file takes the old one's size and access and modification times, then is renamed
  // over it, so size and time match while the file itself, its inode, is another.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const std::string newer = path + ".newer";
  write_file(newer, std::string(static_cast<std::size_t>(st.st_size), 'N'));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, newer.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(newer.c_str(), path.c_str()), 0);
}

struct SourceChange {
  const char* name;
  std::function<void(const std::string&)> change;
};

// Five ways another program can change a three-chunk source: 7 bytes over the start, the same 7
// bytes over the last 7 (offset three chunks less 7), 4 bytes past the end, a cut to 100 bytes, or
// a swap for a same-size, same-time file.
const std::vector<SourceChange>& source_changes() {
  static const std::vector<SourceChange> changes{
      {"start rewritten", [](const std::string& p) { overwrite_at(p, 0, "CHANGED"); }},
      {"end rewritten", [](const std::string& p) { overwrite_at(p, 3 * fs::kChunkBytes - 7, "CHANGED"); }},
      {"appended to", [](const std::string& p) { overwrite_at(p, 3 * fs::kChunkBytes, "more"); }},
      {"truncated", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 100), 0); }},
      {"replaced alike", replace_alike},
  };
  return changes;
}

}  // namespace

// A copy leaves the changing file out and names it; a move fails there and keeps it.
// Either way nothing lands and an older file of the name stays as it was.
TEST(CopyNode, SourceChangedDuringTheCopyLandsNothing) {
  for (const auto& c : source_changes()) {
    for (const bool existing : {false, true}) {
      for (const bool move : {false, true}) {
        if (move && !existing) continue;  // a move to a free name on one volume is a rename
        SCOPED_TRACE(std::string(c.name) + (existing ? ", replacing a file" : ", fresh") + (move ? ", moved" : ""));
        TempDir t;
        const std::string src = write_file(t / "src", pattern(3 * fs::kChunkBytes));
        if (existing) write_file(t / "dst", "the old contents");
        std::filesystem::create_directory(t / "holding");
        FakeTrash trash(t / "holding");
        fs::Job job;
        Progress p;
        // The first step's progress is the other program's moment to write.
        bool changed = false;
        p.hook = [&](fs::Job&) {
          if (!std::exchange(changed, true)) c.change(src);
        };
        const auto r =
            move ? fs::move_node(src, t / "dst", job, p.fn(), trash) : fs::copy_node(src, t / "dst", job, p.fn());
        EXPECT_TRUE(changed);
        // A move fails naming the change and sends nothing to the Trash; a copy succeeds, names
        // the file in left_out, and counts it both in skipped and among done_files.
        if (move) {
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error(), src + ": changed while it was copied");
          EXPECT_TRUE(trash.requests.empty());
        } else {
          ASSERT_TRUE(r) << r.error();
          EXPECT_EQ(job.left_out, std::vector<std::string>{src + ": changed while it was copied"});
          EXPECT_EQ(job.skipped, 1U);
          EXPECT_EQ(job.done_files, 1U);
        }
        // Only src, holding and any earlier dst remain, so no temporary was left and nothing
        // landed under dst.
        std::set<std::string> names{"src", "holding"};
        if (existing) {
          EXPECT_EQ(read_file(t / "dst"), "the old contents");
          names.insert("dst");
        }
        EXPECT_EQ(names_in(t.path()), names);
      }
    }
  }
}

// A file that is written to while its folder is copied (a log) is left out and named;
// the rest of the folder lands, before and after it, in a folder the copy makes (its
// files land on the pool's threads) and in one that was there.
TEST(CopyNode, AFolderWithAGrowingFileLandsTheRestAndNamesThatOne) {
  // Besides the log, a.txt, sub/z.txt and 40 small files m0 to m39 make up the folder.
  TempDir t;
  write_file(t / "src/a.txt", "first");
  const std::string log = write_file(t / "src/log.txt", pattern(3 * fs::kChunkBytes));
  write_file(t / "src/sub/z.txt", "last");
  for (int i = 0; i < 40; ++i) write_file(t / ("src/m" + std::to_string(i)), "many " + std::to_string(i));
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "into a folder that was there" : "into a new folder");
    const std::string dest = t / (existing ? "existing" : "fresh");
    if (existing) write_file(dest + "/old.txt", "was there");
    fs::Job job;
    Progress p;
    // Every step of the log's copy is the other program's moment to write a line.
    p.hook = [&](fs::Job&) {
      // calls.back() is the path this progress call named, just recorded by Progress, so only
      // steps of log.txt's copy append a line.
      if (p.calls.back() != dest + "/log.txt") return;
      const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::write(fd, "a line\n", 7), 7);
      ::close(fd);
    };
    const auto r = fs::copy_node(t / "src", dest, job, p.fn());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(job.left_out, std::vector<std::string>{log + ": changed while it was copied"});
    EXPECT_EQ(job.skipped, 1U);
    // 43 is a.txt, sub/z.txt and the 40 m files, plus the log, which counts as done though it is
    // left out.
    EXPECT_EQ(job.done_files, 43U);
    std::set<std::string> want{"a.txt", "sub"};
    for (int i = 0; i < 40; ++i) want.insert("m" + std::to_string(i));
    if (existing) want.insert("old.txt");
    EXPECT_EQ(names_in(dest), want);  // no log.txt, no temporary beside the others
    EXPECT_EQ(read_file(dest + "/a.txt"), "first");
    EXPECT_EQ(read_file(dest + "/sub/z.txt"), "last");
    EXPECT_EQ(read_file(dest + "/m39"), "many 39");
  }
}

// Before a copy writes a name, the temporaries a killed copy left beside it more than a
// day ago go; a younger one (a copy that may still run) and other names' stay.
TEST(CopyNode, SweepsTheNamesOldTemporariesBeforeWritingIt) {
  TempDir t;
  write_file(t / "src/a.txt", "new a");
  write_file(t / "dest/a.txt", "old a");
  // Plants three leftovers with both times set back by age: one for a.txt two days old, one for
  // a.txt an hour old and one for b.txt two days old; only the first may go.
  const auto plant = [&](const std::string& name, std::time_t age) {
    write_file(t / ("dest/" + name), "left behind");
    const std::time_t when = std::time(nullptr) - age;
    const struct timespec at[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / ("dest/" + name)).c_str(), at, 0), 0);
  };
  plant(".a.txt.ovk-part-0123456789ab", 2 * 24 * 3600);
  plant(".a.txt.ovk-part-0123456789ac", 3600);
  plant(".b.txt.ovk-part-0123456789ab", 2 * 24 * 3600);
  fs::Job job;
  Progress p;
  ASSERT_TRUE(fs::copy_node(t / "src/a.txt", t / "dest/a.txt", job, p.fn()));
  EXPECT_EQ(read_file(t / "dest/a.txt"), "new a");
  EXPECT_EQ(names_in(t / "dest"),
            (std::set<std::string>{"a.txt", ".a.txt.ovk-part-0123456789ac", ".b.txt.ovk-part-0123456789ab"}));
}

TEST(MoveNode, SourceChangedAfterItsCopyIsKept) {
  for (const auto& c : source_changes()) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string contents = pattern(3 * fs::kChunkBytes);
    const std::string src = write_file(t / "src", contents);
    std::filesystem::create_directory(t / "holding");
    FakeTrash trash(t / "holding");
    fs::Job job;
    Progress p;
    // The file's last progress comes once its copy has landed, before the source goes.
    bool changed = false;
    p.hook = [&](fs::Job& j) {
      if (j.done_files == 1 && !std::exchange(changed, true)) c.change(src);
    };
    const auto r = fs::move_node(src, t / "new/dst", job, p.fn(), trash);
    // The move fails, leaves the source in place and sends nothing to the Trash, although the copy
    // at new/dst has already landed whole.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), src + ": changed while it was copied");
    EXPECT_TRUE(changed);
    EXPECT_TRUE(trash.requests.empty());
    EXPECT_TRUE(std::filesystem::exists(src));
    EXPECT_TRUE(holds_bytes(t / "new/dst", contents));  // the version copied, whole
  }
}

namespace {

// Sets the process's file-creation mask for one scope.
class UmaskScope {
 public:
  // The constructor keeps the mask it replaces and the destructor puts it back, even when an
  // assertion leaves the test early.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

// lstat, so a link's own mode; ~0U on failure, which no masked mode can equal.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777U : ~0U;
}

}  // namespace

TEST(CopyNode, FoldersKeepTheirPermissionBitsLessTheUmask) {
  const UmaskScope mask(022);
  // Under a 022 mask, 0777 becomes 0755 with group and other write cleared, 02750 becomes 0750 and
  // 01777 becomes 0755 with set-group-id and sticky dropped, and 0500, a folder its owner cannot
  // write, is kept.
  const struct {
    unsigned source, copied;
  } cases[] = {{0700, 0700}, {0750, 0750}, {0755, 0755}, {0777, 0755}, {02750, 0750}, {01777, 0755}, {0500, 0500}};
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    // A move's sources lie on another volume, so the move copies.
    TempDir t;
    ShmDir shm;
    const TempDir& from = move ? static_cast<const TempDir&>(shm) : t;
    ASSERT_TRUE(!move || across_volumes(shm.path(), t.path()));
    for (const auto& c : cases) {
      const std::string dir = from / ("src/d" + std::to_string(c.source));
      write_file(dir + "/inner/f", "f");
      ASSERT_EQ(::chmod(dir.c_str(), c.source), 0);
    }
    std::filesystem::create_directory(from / "holding");
    FakeTrash trash(from / "holding");
    fs::Job job;
    Progress p;
    const auto r = move ? fs::move_node(from / "src", t / "new/dst", job, p.fn(), trash)
                        : fs::copy_node(from / "src", t / "new/dst", job, p.fn());
    ASSERT_TRUE(r) << r.error();
    for (const auto& c : cases) {
      const std::string dir = t / ("new/dst/d" + std::to_string(c.source));
      EXPECT_EQ(mode_of(dir), c.copied) << std::oct << c.source;
      // Each inner folder must come out as 0755 under this mask.
      EXPECT_EQ(mode_of(dir + "/inner"), 0755U);
      EXPECT_EQ(read_file(dir + "/inner/f"), "f");
    }
  }
}

namespace {

// Lowers the soft limit on open files for one scope.
class OpenFilesLimit {
 public:
  // The soft limit is capped at the hard one, since setrlimit refuses a soft limit above it; the
  // destructor restores both.
  explicit OpenFilesLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &old_), 0);
    rlimit lower = old_;
    lower.rlim_cur = std::min(soft, old_.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
  }
  ~OpenFilesLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  OpenFilesLimit(const OpenFilesLimit&) = delete;
  OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;

 private:
  rlimit old_{};
};

// `root`/d/d/…/d (`depth` folders) with the file "bottom" in the last; made relative to
// one folder at a time. Answers the last folder's path.
std::string make_chain(const std::string& root, int depth) {
  // Opens each new folder relative to the one before and closes that one, so no more than two
  // folder descriptors are open at once while the chain is made.
  std::filesystem::create_directories(root);
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(at, 0);
  std::string path = root;
  for (int i = 0; i < depth; ++i) {
    EXPECT_EQ(::mkdirat(at, "d", 0755), 0);
    const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
    path += "/d";
  }
  const int f = ::openat(at, "bottom", O_WRONLY | O_CREAT | O_EXCL, 0644);
  EXPECT_EQ(::write(f, "bottom", 6), 6);
  ::close(f);
  ::close(at);
  return path;
}

}  // namespace

TEST(CopyNode, DeepChainsCopyMoveAndDeleteUnderTheUsualOpenFileLimit) {
  TempDir t;
  ShmDir shm;
  ASSERT_TRUE(across_volumes(shm.path(), t.path()));
  // 2000 folders against a soft limit of 1024 open files: a walk keeping one descriptor per level
  // would run out, and the copy, the move across volumes and both deletes must all still succeed.
  constexpr int kDepth = 2000;
  const std::string chain = make_chain(t / "src", kDepth);
  const std::string below = chain.substr((t / "src").size());
  // Checks the deepest path fits PATH_MAX on either volume; 20 leaves room for "/moved/dst" and
  // "/bottom", 17 characters.
  ASSERT_LT(std::max(t.path().size(), shm.path().size()) + below.size() + 20, static_cast<std::size_t>(PATH_MAX));
  const OpenFilesLimit limit(1024);
  std::filesystem::create_directory(t / "holding");
  FakeTrash trash(t / "holding");
  fs::Job job;
  Progress p;
  auto r = fs::copy_node(t / "src", t / "dst", job, p.fn());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(t / "dst" + below + "/bottom"), "bottom");
  // Across volumes: copied level by level, then each source goes.
  r = fs::move_node(t / "dst", shm / "moved/dst", job, p.fn(), trash);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(shm / "moved/dst" + below + "/bottom"), "bottom");
  EXPECT_FALSE(std::filesystem::exists(t / "dst"));
  // Only the bottom file has a Trash request; the chain's emptied folders have none.
  EXPECT_EQ(trash.requests, std::vector<std::string>{t / "dst" + below + "/bottom"});
  fs::DeleteReport gone;
  fs::delete_tree(shm / "moved", gone);
  fs::delete_tree(t / "src", gone);
  EXPECT_EQ(gone.failed, 0u);
  // Each chain holds 2000 folders and a bottom file, 4002 in all; src itself, moved and moved/dst
  // bring it to 4005, which is 2 * 2000 + 5.
  EXPECT_EQ(gone.removed, 2U * kDepth + 5);  // both chains with their files, "moved" and "moved/dst"
  EXPECT_FALSE(std::filesystem::exists(shm / "moved"));
  EXPECT_FALSE(std::filesystem::exists(t / "src"));
}
