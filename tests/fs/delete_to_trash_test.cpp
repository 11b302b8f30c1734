// The desktop Trash itself (GIO), in a fixture home: the command runs in its own process
// so that the data folder it resolves is the fixture's.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using testing_support::build_path;
using testing_support::read_file;
using testing_support::run_capture;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Runs the built tool in a shell with HOME and XDG_DATA_HOME pointed into the fixture, so the
// Trash it resolves is data/Trash there. Stderr is folded into the returned text, and the exit
// status goes to *status.
std::string trash_command(const TempDir& t, const std::string& json_args, int* status) {
  return run_capture("HOME='" + t.path() + "' XDG_DATA_HOME='" + t.path() + "/data' " + build_path("tools/ovk-invoke") +
                         " delete_to_trash '" + json_args + "' 2>&1",
                     status);
}

}  // namespace

TEST(DesktopTrash, ItemsLandInTrashFilesWithTheirInfo) {
  TempDir t;
  write_file(t / "work/report.txt", "r");
  write_file(t / "work/Docs/a", "a");
  write_file(t / "target/kept", "k");
  ASSERT_EQ(::symlink((t / "target").c_str(), (t / "work/shortcut").c_str()), 0);
  int status = -1;
  const std::string out = trash_command(
      t,
      R"({"paths":[")" + t / "work/report.txt" + R"(",")" + t / "work/Docs" + R"(",")" + t / "work/shortcut" + R"("]})",
      &status);
  ASSERT_EQ(status, 0) << out;
  // On success the command prints null and nothing else.
  EXPECT_EQ(out, "null\n");
  const std::string trash = t / "data/Trash";
  EXPECT_EQ(read_file(trash + "/files/report.txt"), "r");
  EXPECT_EQ(read_file(trash + "/files/Docs/a"), "a");
  EXPECT_TRUE(std::filesystem::is_symlink(trash + "/files/shortcut"));
  EXPECT_EQ(read_file(t / "target/kept"), "k");
  // Everything has left work. The symlink went to the Trash as a link, and its target stays
  // untouched.
  EXPECT_TRUE(std::filesystem::is_empty(t / "work"));
  for (const std::string name : {"report.txt", "Docs", "shortcut"}) {
    // Each item gets a .trashinfo named after it, holding the header, its original absolute path
    // and a deletion date.
    const std::string info = read_file(trash + "/info/" + name + ".trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
    EXPECT_NE(info.find("\nPath=" + t / "work/" + name + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
  }
}

TEST(DesktopTrash, StopsAtTheFirstItemThatCannotGoAndNamesIt) {
  TempDir t;
  write_file(t / "work/first", "1");
  write_file(t / "work/last", "3");
  int status = -1;
  // The middle path does not exist. The first item is already in the Trash when that path fails,
  // the last is never tried, and only the failing path with its error is printed.
  const std::string out = trash_command(
      t, R"({"paths":[")" + t / "work/first" + R"(",")" + t / "work/missing" + R"(",")" + t / "work/last" + R"("]})",
      &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, t / "work/missing" + ": No such file or directory\n");
  EXPECT_EQ(read_file(t / "data/Trash/files/first"), "1");
  EXPECT_EQ(read_file(t / "work/last"), "3");
  EXPECT_FALSE(std::filesystem::exists(t / "data/Trash/files/last"));
}
