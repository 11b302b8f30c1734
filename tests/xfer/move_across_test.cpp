// A move onto another file system (the tmpfs /dev/shm): copied, then the sources go to
// the user's Trash, here a fixture data folder set before anything asks for it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "capture.hpp"
#include "support/temp_dir.hpp"

using testing_support::read_file;
using testing_support::ShmDir;
using testing_support::TempDir;
using testing_support::write_file;
using xfer_test::done_ok;
using xfer_test::Json;

namespace {

namespace stdfs = std::filesystem;

// The Trash's location is read once per process: fix it before any test runs.
const TempDir& data_home() {
  // The folder is made on the first call and lives until the process ends, so every test sees the
  // same Trash and its contents can still be checked after a move.
  static const TempDir dir;
  return dir;
}
// This runs during static initialisation, before any test body, and overwrites any inherited
// XDG_DATA_HOME; tests that trash assert the flag so a failed setenv stops them early.
[[maybe_unused]] const bool data_home_set = [] {
  return ::setenv("XDG_DATA_HOME", data_home().path().c_str(), 1) == 0;
}();

std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> out;
  // A missing root gives an empty map instead of letting the iterator throw, as for a Trash with
  // nothing in it yet.
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    // Keys are relative to root, so root/folder/deep/b.txt becomes "folder/deep/b.txt"; folders
    // themselves are skipped, so an empty folder leaves no entry.
    if (e.is_regular_file()) out[stdfs::relative(e.path(), root).string()] = read_file(e.path());
  }
  return out;
}

using MoveAcross = xfer_test::Transfers;

}  // namespace

TEST_F(MoveAcross, CopiesThenTrashesEachSource) {
  ASSERT_TRUE(data_home_set);
  TempDir t;
  ShmDir shm;
  write_file(t / "src/file.txt", "file");
  write_file(t / "src/folder/a.txt", "a");
  write_file(t / "src/folder/deep/b.txt", "b");
  // Here 3 and 6 equal the sources' file count and their byte total, 4 + 1 + 1.
  const auto id = start("move", {t / "src/file.txt", t / "src/folder"}, shm.path(), Json::object(), 3, 6);
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(files_under(shm.path()), (std::map<std::string, std::string>{
                                         {"file.txt", "file"}, {"folder/a.txt", "a"}, {"folder/deep/b.txt", "b"}}));
  // The sources are gone from where they were, emptied folders included ...
  EXPECT_FALSE(stdfs::exists(t / "src/file.txt"));
  // The folder must be gone too, not just emptied of its files.
  EXPECT_FALSE(stdfs::exists(t / "src/folder"));
  // ... and every source file is in the Trash with its contents, not deleted.
  const std::string trash = data_home().path() + "/Trash";
  // Only contents are compared, so the test does not depend on the names the items get inside the
  // Trash.
  std::multiset<std::string> trashed;
  for (const auto& [rel, contents] : files_under(trash + "/files")) trashed.insert(contents);
  EXPECT_EQ(trashed, (std::multiset<std::string>{"file", "a", "b"}));
  // This asks for one info entry per trashed file, 3 here, not one for the folder as a whole.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(trash + "/info"), stdfs::directory_iterator()),
            static_cast<std::ptrdiff_t>(trashed.size()));
}

namespace {

// Every item under `root`: a file's contents, a link's text ("-> …"), "/" for a folder.
std::map<std::string, std::string> items_under(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    // lexically_relative works on the text alone, so a link's own path is kept.
    const std::string rel = e.path().lexically_relative(root).string();  // links not resolved
    // The link test comes first because is_directory follows links: "to-sub" would otherwise show
    // as "/". The iterator does not descend through folder links by default, so no "to-sub/g"
    // appears.
    if (e.is_symlink()) {
      out[rel] = "-> " + stdfs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = read_file(e.path());
    }
  }
  return out;
}

void make_linked_tree(const std::string& root) {
  write_file(root + "/src/f", "file");
  write_file(root + "/src/sub/g", "deeper");
  ASSERT_EQ(::symlink("f", (root + "/src/l").c_str()), 0);               // to a sibling moved first
  ASSERT_EQ(::symlink("sub", (root + "/src/to-sub").c_str()), 0);        // to a folder
  ASSERT_EQ(::symlink("missing", (root + "/src/dangling").c_str()), 0);  // to nothing
}

}  // namespace

TEST_F(MoveAcross, CarriesLinksAsLinks) {
  ASSERT_TRUE(data_home_set);
  TempDir t;
  ShmDir shm;
  make_linked_tree(t.path());
  const auto id = start("move", {t / "src"}, shm.path(), Json::object(), 5, 10);
  EXPECT_EQ(wait_done(id), done_ok(id));
  EXPECT_EQ(items_under(shm.path()), (std::map<std::string, std::string>{{"src", "/"},
                                                                         {"src/f", "file"},
                                                                         {"src/sub", "/"},
                                                                         {"src/sub/g", "deeper"},
                                                                         {"src/l", "-> f"},
                                                                         {"src/to-sub", "-> sub"},
                                                                         {"src/dangling", "-> missing"}}));
  EXPECT_FALSE(stdfs::exists(t / "src"));
  // exists follows links, so a dangling link left behind would pass it; is_symlink checks the link
  // itself.
  EXPECT_FALSE(stdfs::is_symlink(t / "src/l"));
}

// A copy trashes nothing, so this test does not need the Trash folder.
TEST_F(MoveAcross, ACopyFollowsLinksToFiles) {
  TempDir t;
  ShmDir shm;
  make_linked_tree(t.path());
  ASSERT_EQ(::unlink((t / "src/dangling").c_str()), 0);
  const auto id = start("copy", {t / "src"}, shm.path(), Json::object(), 4, 20);
  EXPECT_EQ(wait_done(id), done_ok(id));
  // A link to a file becomes a file with its contents; a link to a folder stays a link.
  EXPECT_EQ(items_under(shm.path()), (std::map<std::string, std::string>{{"src", "/"},
                                                                         {"src/f", "file"},
                                                                         {"src/sub", "/"},
                                                                         {"src/sub/g", "deeper"},
                                                                         {"src/l", "file"},
                                                                         {"src/to-sub", "-> sub"}}));
  // The copy follows the link only when writing the destination; the source link itself is left
  // unchanged.
  EXPECT_TRUE(stdfs::is_symlink(t / "src/l"));
}

namespace {

// Names under `root` with their kind: "file", "folder", "fifo", "socket" (nothing is read).
std::map<std::string, std::string> kinds_under(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    // Only the status is asked, never the contents: opening the fifo to read it would block with
    // no writer.
    const auto type = e.symlink_status().type();
    out[e.path().lexically_relative(root).string()] = type == stdfs::file_type::regular     ? "file"
                                                      : type == stdfs::file_type::directory ? "folder"
                                                      : type == stdfs::file_type::fifo      ? "fifo"
                                                      : type == stdfs::file_type::socket    ? "socket"
                                                                                            : "other";
  }
  return out;
}

// Binding creates the socket's file in the folder; closing the descriptor leaves that file in
// place, which is all the test needs.
void bind_socket_at(const std::string& path) {
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less keeps room for the terminating zero, which the zeroed address already holds.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
}

}  // namespace

TEST_F(MoveAcross, SpecialFilesAreLeftOutAndNamedInTheEnd) {
  ASSERT_TRUE(data_home_set);
  // Each pass gets fresh folders, and the trace tells the two operations apart in failures.
  for (const std::string op : {"copy", "move"}) {
    SCOPED_TRACE(op);
    TempDir t;
    ShmDir shm;
    for (int i = 0; i < 5; ++i) write_file(t / ("f/file" + std::to_string(i) + ".txt"), std::to_string(i));
    ASSERT_EQ(::mkfifo((t / "f/pipe").c_str(), 0600), 0);
    bind_socket_at(t / "f/sock");
    // Here 7 counts the five text files with the pipe and the socket, and 5 is their one byte
    // each.
    const auto done = wait_done(start(op, {t / "f"}, shm.path(), Json::object(), 7, 5));
    EXPECT_EQ(done.at("ok"), true) << done.dump();
    // The 2 are the pipe and the socket.
    EXPECT_EQ(done.at("skipped"), 2);
    ASSERT_TRUE(done.contains("left_out")) << done.dump();
    EXPECT_EQ(done.at("left_out").get<std::set<std::string>>(),
              (std::set<std::string>{t / "f/pipe: not a regular file", t / "f/sock: not a regular file"}));
    std::map<std::string, std::string> copied{{"f", "folder"}};
    for (int i = 0; i < 5; ++i) copied["f/file" + std::to_string(i) + ".txt"] = "file";
    // Only the folder and its five regular files reach the destination.
    EXPECT_EQ(kinds_under(shm.path()), copied);
    // A move leaves them where they were, in the folder holding them.
    const std::map<std::string, std::string> left{{"f", "folder"}, {"f/pipe", "fifo"}, {"f/sock", "socket"}};
    EXPECT_EQ(
        kinds_under(t.path()), op == "move" ? left : [&] {
          auto all = copied;
          all.insert(left.begin(), left.end());
          return all;
        }());
  }
}
