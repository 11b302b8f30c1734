// The reader, writer and lock of the program's stored files.
#include "base/stored_file.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs `read_stored_file` with a deadline: a reader that waits on what sits at the name
// fails the test instead of hanging it.
Result<std::optional<base::StoredText>> read_within_deadline(const std::string& path) {
  auto pending = std::async(std::launch::async, [path] { return base::read_stored_file(path); });
  if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << path << ": the read still waits after 30 s";
    std::_Exit(1);  // the reader thread cannot be stopped
  }
  return pending.get();
}

TEST(StoredFile, ReadsRegularFilesAndRefusesEverythingElseAtOnce) {
  const TempDir t;
  write_file(t / "plain", "[1]");
  write_file(t / "not-a-folder", "x");
  std::filesystem::create_directories(t / "folder");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(t / "fifo", t / "link-to-fifo");
  std::filesystem::create_symlink("plain", t / "link-to-plain");
  struct Row {
    std::string name;
    std::string want;  // "text:<contents>", "missing" or the error
  } rows[] = {
      {"plain", "text:[1]"},
      {"link-to-plain", "text:[1]"},
      {"absent", "missing"},
      {"not-a-folder/below", "missing"},
      {"fifo", t / "fifo: not a regular file"},
      {"link-to-fifo", t / "link-to-fifo: not a regular file"},
      {"folder", t / "folder: not a regular file"},
  };
  for (const Row& row : rows) {
    const auto got = read_within_deadline(t / row.name);
    std::string seen = !got ? got.error() : !*got ? "missing" : "text:" + (*got)->text;
    EXPECT_EQ(seen, row.want) << row.name;
  }
}

// Sparse files: their length is what counts, and a reader that read them would take the
// time and the memory of their whole length.
TEST(StoredFile, AFileOverTheCapIsRefusedUnread) {
  const TempDir t;
  const std::uint64_t cap = base::kStoredFileMaxBytes;
  struct Row {
    std::string name;
    std::uint64_t bytes;
    bool read;
  } rows[] = {
      {"at-cap", cap, true},
      {"one-over", cap + 1, false},
      {"huge", 200ull << 20, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = t / row.name;
    write_file(path, "");
    std::filesystem::resize_file(path, row.bytes);
    const auto got = read_within_deadline(path);
    if (row.read) {
      ASSERT_TRUE(got && *got) << (got ? "missing" : got.error().text);
      EXPECT_EQ((*got)->text.size(), row.bytes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), path + ": too large");
      EXPECT_EQ(std::filesystem::file_size(path), row.bytes) << "the file stays as it was";
    }
  }
  // A caller's own, smaller cap.
  write_file(t / "small", "12345");
  const auto capped = base::read_stored_file(t / "small", 4);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), t / "small: too large");
}

TEST(StoredFile, AFileSetAsideKeepsItsBytesUnderANewName) {
  const TempDir t;
  write_file(t / "f.json", "kept");
  ASSERT_TRUE(base::set_stored_file_aside(t / "f.json"));
  ASSERT_TRUE(base::set_stored_file_aside(t / "absent.json")) << "nothing to keep is no failure";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::string(t / ""))) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("f.json.unreadable-")) << names[0];
  EXPECT_EQ(read_file(t / names[0]), "kept");
}

TEST(StoredFile, EveryWriteChangesTheStamp) {
  const TempDir t;
  const std::string file = t / "f.json";
  EXPECT_FALSE(base::stored_file_stamp(file));
  ASSERT_TRUE(base::write_stored_file(file, "one", base::FileMode::secret));
  const auto first = base::stored_file_stamp(file);
  ASSERT_TRUE(first);
  ASSERT_TRUE(base::write_stored_file(file, "one", base::FileMode::secret));  // same bytes, a new file
  const auto second = base::stored_file_stamp(file);
  EXPECT_NE(first, second);
  const auto read = base::read_stored_file(file);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->stamp, second);
}

TEST(StoredFile, AWriteGoesThroughLinksToTheirTarget) {
  const TempDir t;
  std::filesystem::create_directories(t / "elsewhere");
  write_file(t / "elsewhere/real.json", "old");
  std::filesystem::create_symlink("elsewhere/real.json", t / "dir-link-target");
  std::filesystem::create_directories(t / "config");
  // config/f.json -> ../dir-link-target -> elsewhere/real.json, both relative
  std::filesystem::create_symlink("../dir-link-target", t / "config/f.json");
  ASSERT_TRUE(base::write_stored_file(t / "config/f.json", "new", base::FileMode::secret));
  EXPECT_TRUE(std::filesystem::is_symlink(t / "config/f.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(t / "dir-link-target"));
  EXPECT_EQ(read_file(t / "elsewhere/real.json"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((t / "elsewhere/real.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A dangling link names the file the write creates.
  std::filesystem::create_symlink(t / "elsewhere/later.json", t / "config/g.json");
  ASSERT_TRUE(base::write_stored_file(t / "config/g.json", "made", base::FileMode::normal));
  EXPECT_TRUE(std::filesystem::is_symlink(t / "config/g.json"));
  EXPECT_EQ(read_file(t / "elsewhere/later.json"), "made");

  // A loop is refused and leaves the links as they were.
  std::filesystem::create_symlink("b", t / "config/a");
  std::filesystem::create_symlink("a", t / "config/b");
  const auto looped = base::write_stored_file(t / "config/a", "x", base::FileMode::normal);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), t / "config/a: Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(std::filesystem::is_symlink(t / "config/a"));
}

// A write replaces only a regular file: whatever else the name or its links lead to
// (a FIFO, a socket, a device, a folder) fails the write and stays as it was, with no
// temporary file left beside it.
TEST(StoredFile, AWriteReplacesNothingButARegularFile) {
  const TempDir t;
  std::filesystem::create_directories(t / "config");
  std::filesystem::create_directories(t / "things/folder");
  ASSERT_EQ(::mkfifo((t / "things/fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = t / "things/socket";
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  std::vector<std::string> things = {"fifo", "socket", "folder"};
  // A device node of its own (the one /dev/null is) where the system lets the test make one.
  if (::mknod((t / "things/device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) things.push_back("device");
  const auto type_of = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  for (const std::string& thing : things) {
    const std::string target = t / ("things/" + thing);
    const mode_t type = type_of(target);
    // The thing itself at the name, a link to it, and a chain of two links.
    std::filesystem::create_symlink(target, t / ("config/link-" + thing));
    std::filesystem::create_symlink("link-" + thing, t / ("config/chain-" + thing));
    for (const std::string& name : {target, t / ("config/link-" + thing), t / ("config/chain-" + thing)}) {
      const auto written = base::write_stored_file(name, "{}", base::FileMode::secret);
      EXPECT_EQ(written ? std::string("written") : written.error(), name + ": not a regular file");
      EXPECT_EQ(type_of(target), type) << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(t / ("config/link-" + thing)));
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(t / "things")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  std::sort(things.begin(), things.end());
  EXPECT_EQ(left, things) << "nothing is left beside them";
}

TEST(StoredFile, TheLockKeepsOutOtherProcessesUntilReleased) {
  const TempDir t;
  const std::string file = t / "f.json";
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto held = base::lock_stored_file(file);
    const char ready = held ? 'y' : 'n';
    (void)!::write(to_parent[1], &ready, 1);
    char go = 0;
    (void)!::read(to_child[0], &go, 1);  // holds the lock until told
    ::_exit(held ? 0 : 1);
  }
  char ready = 0;
  ASSERT_EQ(::read(to_parent[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'y') << "the child could not take the lock";
  const auto refused = base::lock_stored_file(file, std::chrono::milliseconds(200));
  ASSERT_FALSE(refused) << "took a lock another process holds";
  EXPECT_EQ(refused.error(), file + ".lock: still held by another process");
  // Released while a second caller waits: that caller gets it.
  auto waiting = std::async(std::launch::async, [&] { return base::lock_stored_file(file); });
  const char go = 'g';
  ASSERT_EQ(::write(to_child[1], &go, 1), 1);
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto taken = waiting.get();
  EXPECT_TRUE(taken) << taken.error();
  for (const int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);

  // A lock file that is not a regular file is refused, never waited on.
  ASSERT_EQ(::mkfifo((t / "g.json.lock").c_str(), 0600), 0);
  const auto fifo = base::lock_stored_file(t / "g.json");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), t / "g.json.lock: not a regular file");
}

}  // namespace
