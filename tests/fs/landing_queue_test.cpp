#include "fs/landing_queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using testing_support::TempDir;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// A file written in full under `name` in `folder`, not yet named.
fs::PendingFile written(const std::string& folder, const std::string& name, const std::string& bytes,
                        fs::Landing how = fs::Landing::fresh) {
  auto f = fs::PendingFile::create(folder + "/" + name, how, 0644);
  EXPECT_TRUE(f) << f.error();
  EXPECT_EQ(::write(f->fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return std::move(*f);
}

struct FlushEach {
  explicit FlushEach(bool on) { fs::force_flush_each(on); }
  ~FlushEach() { fs::force_flush_each(false); }
};

}  // namespace

// Files take their names only once flushed, batch by batch; finish() names the rest.
// Both ways of flushing: the file system's syncfs, and each file by itself.
TEST(LandingQueue, NamesEveryFileWithItsBytesByTheTimeItFinishes) {
  for (const bool each : {false, true}) {
    for (const bool named_temporaries : {false, true}) {
      SCOPED_TRACE(std::string(each ? "each file flushed" : "syncfs") +
                   (named_temporaries ? ", named temporaries" : ""));
      const FlushEach forced(each);
      fs::force_named_temporaries(named_temporaries);
      TempDir t;
      std::filesystem::create_directories(t / "a");
      std::filesystem::create_directories(t / "b");
      std::ofstream(t / "a/old.txt") << "the old contents";
      std::set<std::string> want_a{"old.txt"}, want_b;
      {
        fs::LandingQueue q;
        // More files than one batch, spread over two folders, and one replacing a file.
        for (int i = 0; i < 300; ++i) {
          const std::string name = "f" + std::to_string(i);
          const std::string folder = i % 3 == 0 ? t / "b" : t / "a";
          ASSERT_TRUE(q.add(written(folder, name, "bytes of " + name), 9 + name.size()));
          (i % 3 == 0 ? want_b : want_a).insert(name);
        }
        ASSERT_TRUE(q.add(written(t / "a", "old.txt", "the new contents", fs::Landing::replace), 16));
        EXPECT_EQ(read_all(t / "a/old.txt"), "the old contents");  // its batch has not landed
        ASSERT_TRUE(q.finish());
      }
      fs::force_named_temporaries(false);
      EXPECT_EQ(names_in(t / "a"), want_a);
      EXPECT_EQ(names_in(t / "b"), want_b);
      EXPECT_EQ(read_all(t / "a/old.txt"), "the new contents");
      EXPECT_EQ(read_all(t / "b/f0"), "bytes of f0");
      EXPECT_EQ(read_all(t / "a/f299"), "bytes of f299");
    }
  }
}

// A name another program took while the file waited stays that program's: finish()
// answers the failure and the files after it still land.
TEST(LandingQueue, ANameTakenMeanwhileIsKeptAndReported) {
  TempDir t;
  fs::LandingQueue q;
  ASSERT_TRUE(q.add(written(t.path(), "taken", "ours"), 4));
  std::ofstream(t / "taken") << "theirs";
  ASSERT_TRUE(q.add(written(t.path(), "free", "ours too"), 8));
  const auto r = q.finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), t / "taken" + ": File exists (os error 17)");
  EXPECT_EQ(read_all(t / "taken"), "theirs");
  EXPECT_EQ(read_all(t / "free"), "ours too");
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"taken", "free"}));
  EXPECT_TRUE(q.finish());  // the failure was answered once
}

// The destructor names what was never finished: nothing written is dropped.
TEST(LandingQueue, ADroppedQueueStillNamesItsFiles) {
  TempDir t;
  {
    fs::LandingQueue q;
    ASSERT_TRUE(q.add(written(t.path(), "kept", "whole"), 5));
  }
  EXPECT_EQ(read_all(t / "kept"), "whole");
}
