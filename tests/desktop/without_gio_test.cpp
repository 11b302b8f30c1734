// The headless tool where GIO cannot be loaded: it starts without it, and each desktop
// facility that needs it refuses with the loader's cause, changing nothing.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using testing_support::build_path;
using testing_support::read_file;
using testing_support::run_capture;
using testing_support::TempDir;
using testing_support::write_file;

TEST(WithoutGio, TheFacilitiesRefuseWithTheCauseAndChangeNothing) {
  TempDir t;
  // Found first by the loader's search: a file that is no library in GIO's name.
  write_file(t / "lib/libgio-2.0.so.0", "not a library");
  const std::string item = write_file(t / "work/report.txt", "r");
  const std::string entry =
      write_file(t / "apps/rec.desktop", "[Desktop Entry]\nType=Application\nName=Rec\nExec=/bin/true %F\n");
  const std::string cause = "GIO: libgio-2.0.so.0: " + t / "lib/libgio-2.0.so.0" + ": ";
  const struct {
    const char* command;
    std::string args;
    int status;
    std::string out_prefix;
  } cases[] = {
      {"start_path", "{}", 0, "\"" + t.path()},
      {"delete_to_trash", R"({"paths":[")" + item + R"("]})", 1, item + ": " + cause},
      {"open_with", R"({"app":")" + entry + R"(","paths":[")" + item + R"("]})", 1, cause},
      {"native_info", R"({"path":")" + item + R"("})", 1, item + ": " + cause},
      {"quick_look", R"({"path":")" + item + R"("})", 1, item + ": " + cause},
      {"open_with_apps", R"({"path":")" + item + R"("})", 0, "[]\n"},
  };
  for (const auto& c : cases) {
    int status = -1;
    const std::string out =
        run_capture("HOME='" + t.path() + "' XDG_DATA_HOME='" + t.path() + "/data' LD_LIBRARY_PATH='" + t.path() +
                        "/lib' " + build_path("tools/ovk-invoke") + " " + c.command + " '" + c.args + "' 2>&1",
                    &status);
    EXPECT_EQ(status, c.status) << c.command << ": " << out;
    EXPECT_TRUE(out.starts_with(c.out_prefix)) << c.command << ": " << out;
  }
  EXPECT_EQ(read_file(item), "r");
  EXPECT_FALSE(std::filesystem::exists(t / "data/Trash"));
}
