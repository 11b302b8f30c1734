/*
 * Checks make_dirs, which creates each missing folder of a path and returns 0 or an errno value.
 * It can report through an optional out-string the path at which creation failed, and it gives the
 * mode to every level it creates.
 */
#include "base/make_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(MakeDirs, MakesEveryMissingLevelAndNamesTheOneThatFailed) {
  const TempDir t;
  testing_support::write_file(t / "file", "x");
  ::mkdir((t / "have").c_str(), 0755);
  struct Row {
    std::string path;
    int err;
    std::string failed_at;  // empty: nothing failed
  } rows[] = {
      {t / "have", 0, ""},
      {t / "have/", 0, ""},
      {t / "a/b/c/d", 0, ""},
      {t / "a/b", 0, ""},
      {t / "file", EEXIST, t / "file"},
      {t / "file/sub/deeper", ENOTDIR, t / "file/sub/deeper"},
      {"", ENOENT, ""},
  };
  // The rows share one folder and run in order, so "a/b" finds folders made by the row before and
  // must still return 0. A path that names an existing file gives EEXIST instead.
  for (const auto& r : rows) {
    std::string failed_at;
    EXPECT_EQ(base::make_dirs(r.path, 0777, &failed_at), r.err) << r.path;
    EXPECT_EQ(failed_at, r.failed_at) << r.path;
    if (r.err == 0) {
      EXPECT_TRUE(is_folder(r.path)) << r.path;
    }
  }
  // The report argument may be left out.
  EXPECT_EQ(base::make_dirs(t / "no-report/x"), 0);
}

TEST(MakeDirs, EveryLevelTakesTheMode) {
  const TempDir t;
  // A umask of 022 clears no bit of 0700, so any level made with some other mode would show up,
  // the intermediate "p" included.
  const mode_t old = ::umask(022);
  ASSERT_EQ(base::make_dirs(t / "p/q", 0700), 0);
  ::umask(old);
  for (const auto& level : {t / "p", t / "p/q"}) {
    struct stat st {};
    ASSERT_EQ(::stat(level.c_str(), &st), 0) << level;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
}

}  // namespace
