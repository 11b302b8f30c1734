// Moves onto another volume while another process exchanges a folder of the move for a
// link to a folder that was never chosen, at a chosen moment (while the first file of
// that folder is copied). The move works through the folders it holds open, so nothing
// lands in, is read from or goes to the Trash from the folder the link names; it stops
// at the next step and names the folder that moved.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fs/copy_engine.hpp"
#include "platform/fake_trash.hpp"
#include "support/exchange.hpp"
#include "support/temp_dir.hpp"

using testing_support::FakeTrash;
using testing_support::read_file;
using testing_support::ShmDir;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

namespace stdfs = std::filesystem;

// Every file below `root`: relative path -> contents.
std::map<std::string, std::string> files_below(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) out[stdfs::relative(e.path(), root).string()] = read_file(e.path());
  return out;
}

bool across_volumes(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

}  // namespace

TEST(MoveRaces, AFolderExchangedForALinkIsNeverFollowed) {
  enum class Side { destination, source };
  for (const Side side : {Side::destination, Side::source}) {
    const bool dest_side = side == Side::destination;
    SCOPED_TRACE(dest_side ? "the destination's folder" : "the source's folder");
    ShmDir from;  // the sources' volume
    TempDir to;   // another one
    if (!across_volumes(from.path(), to.path()))
      GTEST_SKIP() << "/dev/shm is on the same volume as the temporary folder";
    write_file(from / "src/a.txt", "a");
    std::map<std::string, std::string> chosen;
    for (int i = 0; i < 8; ++i) {
      const std::string name = "f" + std::to_string(i);
      chosen[name] = "chosen " + name;
      write_file(from / ("src/sub/" + name), chosen[name]);
    }
    // The folder the link names holds files of the same names, on the side it is swapped in.
    const TempDir& there = dest_side ? to : static_cast<const TempDir&>(from);
    std::map<std::string, std::string> kept;
    for (int i = 0; i < 8; ++i) kept["f" + std::to_string(i)] = "never chosen";
    for (const auto& [name, bytes] : kept) write_file(there / ("keep/" + name), bytes);
    ASSERT_EQ(::symlink((there / "keep").c_str(), (there / "swap").c_str()), 0);
    stdfs::create_directories(from / "holding");
    FakeTrash trash(from / "holding");

    const std::string dest = to / "dst/src";
    const std::string exchanged = dest_side ? dest + "/sub" : from / "src/sub";
    bool swapped = false;
    fs::Job job;
    const fs::ProgressFn progress = [&](fs::Job&, const std::string& current) {
      if (swapped || !current.starts_with(dest + "/sub/")) return;
      swapped = true;
      testing_support::exchange(exchanged, there / "swap");
    };
    const auto moved = fs::move_node(from / "src", dest, job, progress, trash);
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), exchanged + ": moved while it was worked on");
    // Nothing in the folder the link names was written, read for a copy or trashed.
    EXPECT_EQ(files_below(there / "keep"), kept);
    for (const std::string& request : trash.requests) EXPECT_TRUE(request.starts_with(from / "src/")) << request;
    // The folder that moved is the one the move held: one file was copied before the
    // exchange was noticed, and nothing else. With the destination's folder swapped, that
    // copy is in the folder the move made (under the other name now) and its source is in
    // the Trash; with the source's folder swapped, the source stays beside its copy, as
    // its path no longer names the file copied.
    const std::string copies = dest_side ? there / "swap" : dest + "/sub";
    const std::string sources = dest_side ? from / "src/sub" : there / "swap";
    const auto copied = files_below(copies);
    const auto left = files_below(sources);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied.begin()->second, chosen.at(copied.begin()->first));
    EXPECT_EQ(left.size(), dest_side ? 7u : 8u);
    for (const auto& [name, bytes] : left) EXPECT_EQ(bytes, chosen.at(name)) << name;
  }
}
