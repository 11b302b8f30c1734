// Copies, moves, extractions, downloads, renames and duplicates on a file system without
// the exclusive rename, hard links or unnamed files (as some network and FUSE mounts
// are), and against another process that takes a name at the last moment. The suite runs
// with the fault library preloaded (fs_faults.cpp): started without it, it starts itself
// again with it.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/zip_writer.hpp"
#include "support/temp_dir.hpp"
#include "xfer/remote_fixture.hpp"

using testing_support::read_file;
using testing_support::write_file;
using xfer_test::done_ok;
using xfer_test::Json;
using xfer_test::local_tree;

namespace {

namespace stdfs = std::filesystem;

const bool kPreloaded = [] {
  if (std::getenv("OVK_FS_FAULTS_PRELOADED") != nullptr) return true;
  std::string all;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb"); f != nullptr) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
  }
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string preload = OVK_FS_FAULTS_LIB;
  if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') preload += std::string(":") + old;
  // The library comes before the sanitizer's runtime, which then only has to be told so.
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  ::setenv("LD_PRELOAD", preload.c_str(), 1);
  ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
  ::setenv("OVK_FS_FAULTS_PRELOADED", "1", 1);
  if (!args.empty()) ::execv("/proc/self/exe", argv.data());
  return false;  // the check below reports it
}();

constexpr unsigned kLacksExclusiveRename = 1;
constexpr unsigned kLacksHardLinks = 2;
constexpr unsigned kLacksUnnamedFiles = 4;
constexpr unsigned kLinksFailWithEio = 8;
constexpr unsigned kLooksLikeFuse = 16;
constexpr unsigned kBare = kLacksExclusiveRename | kLacksHardLinks | kLacksUnnamedFiles;

using SetFaults = void (*)(unsigned, const char*, const char*);

SetFaults set_faults() { return reinterpret_cast<SetFaults>(::dlsym(RTLD_DEFAULT, "ovk_fs_faults_set")); }

struct Mount {
  std::string label;
  unsigned lacks = 0;
};

void PrintTo(const Mount& m, std::ostream* os) { *os << m.label; }

class LimitedFs : public xfer_test::RemoteTransfers {
 protected:
  void SetUp() override { ASSERT_TRUE(kPreloaded && set_faults() != nullptr) << "the fault library is not loaded"; }
  void TearDown() override {
    if (set_faults() != nullptr) set_faults()(0, nullptr, nullptr);
    if (set_faults() != nullptr) take_at_rename(nullptr);
  }

  void faults(unsigned lacks, const char* taken_at_claim = nullptr, const char* taken_at_mkdir = nullptr) {
    set_faults()(lacks, taken_at_claim, taken_at_mkdir);
  }
  // A name another process takes just before the program's exclusive rename or link onto it.
  static void take_at_rename(const char* name) {
    reinterpret_cast<void (*)(const char*)>(::dlsym(RTLD_DEFAULT, "ovk_fs_faults_take_at_rename"))(name);
  }

  // The program's own hidden temporaries anywhere below the test's folder.
  [[nodiscard]] std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(t.path())) {
      const std::string name = e.path().filename();
      if (name.find(".ovk-part-") != std::string::npos || name.find(".tmp-") != std::string::npos) {
        out.push_back(e.path());
      }
    }
    return out;
  }

  // The command's answer: its JSON text, or "error: <message>".
  std::string command(const std::string& name, const Json& args) {
    const auto r = call(name, args);
    return r.ok() ? r.body : "error: " + r.body;
  }
};

class OnMount : public LimitedFs, public testing::WithParamInterface<Mount> {};

// The fault library answers as the mount would: the suite's other cases run the ways the
// program takes there, not the ones it takes on a full file system.
TEST_P(OnMount, TheFileSystemAnswersAsSuchAMount) {
  const unsigned lacks = GetParam().lacks;
  faults(lacks);
  write_file(t / "a", "a");
  errno = 0;
  EXPECT_EQ(::renameat2(AT_FDCWD, (t / "a").c_str(), AT_FDCWD, (t / "b").c_str(), RENAME_NOREPLACE), -1);
  EXPECT_EQ(errno, EINVAL);
  const bool linked = ::linkat(AT_FDCWD, (t / "a").c_str(), AT_FDCWD, (t / "c").c_str(), 0) == 0;
  const int link_err = (lacks & kLinksFailWithEio) != 0 ? EIO : EPERM;
  EXPECT_EQ(linked ? 0 : errno, (lacks & kLacksHardLinks) != 0 ? link_err : 0);
  const int fd = ::openat(AT_FDCWD, t.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  if ((lacks & kLacksUnnamedFiles) != 0) {
    EXPECT_EQ(fd >= 0 ? 0 : errno, EOPNOTSUPP);
  }
  struct statfs fs {};
  ASSERT_EQ(::statfs(t.path().c_str(), &fs), 0);
  EXPECT_EQ(static_cast<unsigned long>(fs.f_type) == 0x65735546UL, (lacks & kLooksLikeFuse) != 0);
}

// New files land whole, and nothing hidden is left beside them: a copy of a folder and a
// file, a move, an extraction out of a zip, a download, a rename.
TEST_P(OnMount, NewFilesLandWhole) {
  faults(GetParam().lacks);
  write_file(t / "src/dir/a.txt", "alpha");
  write_file(t / "src/dir/sub/b.txt", "beta");
  write_file(t / "src/one.txt", "one");
  const std::map<std::string, std::string> copied = {
      {"dir/a.txt", "alpha"}, {"dir/sub/b.txt", "beta"}, {"one.txt", "one"}};

  const auto copy = start("copy", {t / "src/dir", t / "src/one.txt"}, t / "copy");
  EXPECT_EQ(wait_done(copy), done_ok(copy));
  EXPECT_EQ(local_tree(t / "copy"), copied);

  const auto move = start("move", {t / "src/dir", t / "src/one.txt"}, t / "moved");
  EXPECT_EQ(wait_done(move), done_ok(move));
  EXPECT_EQ(local_tree(t / "moved"), copied);
  EXPECT_TRUE(stdfs::is_empty(t / "src"));

  testing_support::write_zip(
      t / "a.zip", {testing_support::stored("in/x.txt", "ex"), testing_support::stored("in/deep/y.txt", "why")});
  const auto extract = start("copy", {t / "a.zip!/in"}, t / "out");
  EXPECT_EQ(wait_done(extract), done_ok(extract));
  EXPECT_EQ(local_tree(t / "out"), (std::map<std::string, std::string>{{"in/x.txt", "ex"}, {"in/deep/y.txt", "why"}}));

  auto fake = attach_fake("fake");
  fake->put("d/r.txt", "remote bytes");
  fake->put("d/s/q.txt", "queue");
  const auto down = start("copy", {"ovk://fake/d"}, t / "down");
  EXPECT_EQ(wait_done(down), done_ok(down));
  EXPECT_EQ(local_tree(t / "down"),
            (std::map<std::string, std::string>{{"d/r.txt", "remote bytes"}, {"d/s/q.txt", "queue"}}));

  write_file(t / "ren/old.txt", "kept bytes");
  EXPECT_EQ(command("rename_path", {{"path", t / "ren/old.txt"}, {"newName", "new.txt"}}), "null");
  EXPECT_EQ(local_tree(t / "ren"), (std::map<std::string, std::string>{{"new.txt", "kept bytes"}}));

  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A name another process takes just before the program claims it stays theirs: the
// program's fallback never turns a taken name into a replacement.
TEST_P(OnMount, ANameTakenAtTheLastMomentStaysTheirs) {
  write_file(t / "src/dir/a.txt", "alpha");
  write_file(t / "src/dir/sub/b.txt", "beta");
  faults(GetParam().lacks, "b.txt");
  const auto copy = start("copy", {t / "src/dir"}, t / "copy");
  const Json done = wait_done(copy);
  EXPECT_EQ(done.value("ok", true), false);
  EXPECT_EQ(done.value("error", Json()), Json(t / "copy/dir/sub/b.txt" + ": File exists (os error 17)"));
  EXPECT_EQ(read_file(t / "copy/dir/sub/b.txt"), "theirs");

  // A move whose rename finds the name taken since it was seen free fails, and both files
  // stay as they were.
  write_file(t / "src/m.txt", "mine");
  stdfs::create_directories(t / "mv");
  faults(GetParam().lacks);
  take_at_rename("m.txt");
  const auto move = start("move", {t / "src/m.txt"}, t / "mv");
  const Json moved = wait_done(move);
  EXPECT_EQ(moved.value("error", Json()), Json(t / "mv/m.txt" + ": File exists (os error 17)"));
  EXPECT_EQ(read_file(t / "mv/m.txt"), "theirs");
  EXPECT_EQ(read_file(t / "src/m.txt"), "mine");

  write_file(t / "ren/old.txt", "mine");
  faults(GetParam().lacks, "new.txt");
  EXPECT_EQ(command("rename_path", {{"path", t / "ren/old.txt"}, {"newName", "new.txt"}}),
            "error: new.txt already exists");
  EXPECT_EQ(local_tree(t / "ren"), (std::map<std::string, std::string>{{"new.txt", "theirs"}, {"old.txt", "mine"}}));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Mounts, OnMount,
                         testing::Values(Mount{"WithoutExclusiveRename", kLacksExclusiveRename},
                                         Mount{"WithoutExclusiveRenameHardLinksOrUnnamedFiles", kBare},
                                         Mount{"FuseAnsweringEioForHardLinks",
                                               kBare | kLinksFailWithEio | kLooksLikeFuse}),
                         [](const testing::TestParamInfo<Mount>& i) { return i.param.label; });

// An I/O error from a hard link is a real failure wherever the file system is not a FUSE
// mount: the copy fails with it instead of trying another way.
TEST_F(LimitedFs, AnIoErrorOutsideFuseIsAFailure) {
  faults(kBare | kLinksFailWithEio);
  write_file(t / "src/f.txt", "f");
  const auto copy = start("copy", {t / "src/f.txt"}, t / "copy");
  const Json done = wait_done(copy);
  EXPECT_EQ(done.value("ok", true), false);
  EXPECT_EQ(done.value("error", Json()), Json(t / "copy/f.txt" + ": Input/output error (os error 5)"));
  EXPECT_FALSE(stdfs::exists(t / "copy/f.txt"));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A duplicate never lands in what it did not make: the folder whose name another process
// took between the check and the mkdir keeps its own files, and the duplicate goes to the
// next free name; a file's duplicate the same.
TEST_F(LimitedFs, ADuplicateTakesTheNextFreeNameWhenItsOwnIsTaken) {
  write_file(t / "dup/Docs/a.txt", "mine");
  write_file(t / "dup/Docs/more/b.txt", "b");
  write_file(t / "dup/photo.jpg", "picture");
  faults(0, "photo (2).jpg", "Docs (2)");
  EXPECT_EQ(command("duplicate_paths", {{"paths", {t / "dup/Docs", t / "dup/photo.jpg"}}}), "null");
  EXPECT_EQ(local_tree(t / "dup"), (std::map<std::string, std::string>{{"Docs/a.txt", "mine"},
                                                                       {"Docs/more/b.txt", "b"},
                                                                       {"Docs (2)/a.txt", "theirs"},
                                                                       {"Docs (3)/a.txt", "mine"},
                                                                       {"Docs (3)/more/b.txt", "b"},
                                                                       {"photo.jpg", "picture"},
                                                                       {"photo (2).jpg", "theirs"},
                                                                       {"photo (3).jpg", "picture"}}));
}

}  // namespace
