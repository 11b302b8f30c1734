#include "base/stale_sweep.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "support/temp_dir.hpp"

using testing_support::TempDir;
using testing_support::write_file;

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;

enum class What { file, folder, link, fifo };

// A file (or a folder, a link to a file, a FIFO) at `path` last changed `age` seconds
// before `now`.
void plant(const std::string& path, std::int64_t now, std::int64_t age, What what = What::file) {
  switch (what) {
    case What::file:
      write_file(path, "left behind");
      break;
    case What::folder:
      std::filesystem::create_directories(path);
      break;
    case What::link:
      write_file(path + "-target", "kept");
      ASSERT_EQ(::symlink((path + "-target").c_str(), path.c_str()), 0) << path;
      break;
    case What::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
  }
  const struct timespec at[2] = {{static_cast<time_t>(now - age), 0}, {static_cast<time_t>(now - age), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), at, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

// Only the name's own temporaries of the sweep's kind that rest since more than a day
// go; younger ones, other names' and anything but a regular file (a folder, a link, a
// FIFO) stay. The folder is listed once: a
// temporary that appears after the first sweep waits for the next transfer.
TEST(StaleSweep, RemovesOnlyTheNamesOwnOldTemporaries) {
  const std::int64_t now = std::time(nullptr);
  struct Row {
    std::string entry;
    std::int64_t age;
    What what;
    bool copies_remove;  // by a copy's sweep for "a.txt"
    bool filing_remove;  // by the filing's sweep for "a.txt"
  };
  const Row rows[] = {
      {".a.txt.ovk-part-0123456789ab", 2 * kDay, What::file, true, false},
      {".a.txt.0123456789abcdef.part", 2 * kDay, What::file, true, false},   // an earlier version's form
      {".a.txt.ovk-part-0123456789ac", kDay / 2, What::file, false, false},  // a copy that may still run
      {".b.txt.ovk-part-0123456789ab", 2 * kDay, What::file, false, false},
      {".a.txt.ovk-part-0123456789ad", 2 * kDay, What::folder, false, false},  // never a folder,
      {".a.txt.ovk-part-0123456789ae", 2 * kDay, What::link, false, false},    // a link
      {".a.txt.ovk-part-0123456789af", 2 * kDay, What::fifo, false, false},    // or a FIFO
      {".a.txt.filing-4242-11", 2 * kDay, What::link, false, false},
      {".a.txt.filing-4242-987654321", 2 * kDay, What::file, false, true},
      {".a.txt.filing-4242-9876x", 2 * kDay, What::file, false, false},
      {".a.txt.filing-4243-1", kDay / 2, What::file, false, false},
      {"a.txt.ovk-part-0123456789ab", 2 * kDay, What::file, false, false},  // not hidden
  };
  for (const auto kind : {base::StaleSweep::Kind::copies, base::StaleSweep::Kind::filings}) {
    const bool copies = kind == base::StaleSweep::Kind::copies;
    SCOPED_TRACE(copies ? "copies" : "filings");
    TempDir t;
    std::set<std::string> left;
    for (const Row& r : rows) {
      plant(t / r.entry, now, r.age, r.what);
      if (!(copies ? r.copies_remove : r.filing_remove)) left.insert(r.entry);
      if (r.what == What::link) left.insert(r.entry + "-target");
    }
    base::StaleSweep sweep(kind);
    const base::UniqueFd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    sweep.sweep(dir.get(), "b", now);  // another name: nothing of a.txt goes
    const auto links =
        std::count_if(std::begin(rows), std::end(rows), [](const Row& r) { return r.what == What::link; });
    EXPECT_EQ(names_in(t.path()).size(), std::size(rows) + static_cast<std::size_t>(links));
    const std::string later = copies ? ".a.txt.ovk-part-00000000000f" : ".a.txt.filing-1-1";
    plant(t / later, now, 2 * kDay);
    left.insert(later);
    sweep.sweep(dir.get(), "a.txt", now);
    EXPECT_EQ(names_in(t.path()), left);
  }
}

TEST(StaleSweep, KnowsTheFilingsTemporaries) {
  EXPECT_TRUE(base::is_filing_temp_for(".a.jpg.filing-12-345", "a.jpg"));
  EXPECT_FALSE(base::is_filing_temp_for(".a.jpg.filing-12-", "a.jpg"));
  EXPECT_FALSE(base::is_filing_temp_for(".a.jpg.filing--3", "a.jpg"));
  EXPECT_FALSE(base::is_filing_temp_for(".a.jpg.filing-12-34", "b.jpg"));
  EXPECT_FALSE(base::is_filing_temp_for(".xa.jpg.filing-12-34", "a.jpg"));
  EXPECT_FALSE(base::is_filing_temp_for(".a.jpg.filing-12-34", ""));
}
