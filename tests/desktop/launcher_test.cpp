// The posix_spawn launcher: argument vectors reach the program as they are, nothing is
// waited for, and every child is reaped.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/facilities.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

using testing_support::TempDir;

namespace {

// Children of this process that have exited and were not reaped.
int zombie_children() {
  int zombies = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    std::string ppid;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> ppid;
    if (ppid == self && state == 'Z') ++zombies;
  }
  return zombies;
}

std::string make_script(const TempDir& dir, const std::string& body) {
  const std::string path = testing_support::write_file(dir / "prog.sh", "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace

TEST(SpawnLauncher, PassesArgumentsVerbatimAndReapsTheChild) {
  TempDir dir;
  const std::string out = dir / "args";
  const std::string prog = make_script(dir, "for a in \"$@\"; do printf '%s|' \"$a\"; done > '" + out + "'\n");
  auto launcher = platform::linux_impl::make_launcher();
  const std::string tricky = "/tmp/a b; $(touch " + dir.path() + "/pwned) 'q' \"d\"";
  ASSERT_TRUE(launcher->start({prog, tricky, "-x"}, platform::Launcher::Output::discard));
  ASSERT_TRUE(testing_support::run_until([&] { return std::filesystem::exists(out) && zombie_children() == 0; },
                                         std::chrono::seconds(20)));
  testing_support::run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing_support::read_file(out), tricky + "|-x|");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_EQ(zombie_children(), 0);
}

TEST(SpawnLauncher, ReportsWhyAProgramCannotStart) {
  TempDir dir;
  auto launcher = platform::linux_impl::make_launcher();
  EXPECT_EQ(launcher->start({dir / "missing"}, platform::Launcher::Output::inherit),
            base::fail("No such file or directory (os error 2)"));
  const std::string not_executable = testing_support::write_file(dir / "plain", "#!/bin/sh\n");
  EXPECT_EQ(launcher->start({not_executable}, platform::Launcher::Output::inherit),
            base::fail("Permission denied (os error 13)"));
  EXPECT_EQ(launcher->start({"sh", "-c", "true"}, platform::Launcher::Output::inherit),
            base::fail("No such file or directory (os error 2)"));
}
