// The posix_spawn launcher: argument vectors reach the program as they are, nothing is
// waited for, and every child is reaped.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/open_with.hpp"
#include "platform/linux/facilities.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

using testing_support::TempDir;

namespace {

// Children of this process that have exited and were not reaped.
int zombie_children() {
  // Counts zombies whose parent is this process by reading /proc/<pid>/stat for every numeric
  // entry under /proc; entries that cannot be read, or have vanished meanwhile, are skipped.
  int zombies = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The command name sits in parentheses and may itself hold spaces or ')', so the last ')'
    // marks its end; for "1234 (a b) Z 999 ..." the text after ") " is "Z 999 ...", giving state
    // 'Z' and parent "999".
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

// True once the process ended and is no zombie waiting on this process to reap it.
bool ended_and_reaped(const std::string& pid) {
  // Counts as done when the stat file cannot be read, because a reaped process leaves no /proc
  // entry, or when it is a zombie whose parent is not this process.
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return true;
  char state = 0;
  std::string ppid;
  std::istringstream rest(line.substr(close + 2));
  rest >> state >> ppid;
  return state == 'Z' && ppid != std::to_string(::getpid());
}

// Waits for the script's record (its arguments, then a line with its process id) and
// then until that process has ended and been reaped; answers the recorded arguments.
std::string wait_for_record(const std::string& out) {
  // Polls, with the main loop running, until the record ends in a newline; the script renames a
  // finished file into place, so a newline means the whole record is there.
  std::string text;
  const bool written = testing_support::run_until(
      [&] {
        text = std::filesystem::exists(out) ? testing_support::read_file(out) : "";
        return text.ends_with("\n");
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(written);
  // For "a b|-x|4321\n" the last '|' splits it into the arguments "a b|-x|" and the process id
  // "4321\n", whose newline pop_back drops; with no arguments there is no '|', so the whole text
  // is the id.
  const auto split = text.rfind('|');
  const std::string args = text.substr(0, split == std::string::npos ? 0 : split + 1);
  std::string pid = text.substr(split == std::string::npos ? 0 : split + 1);
  pid.pop_back();
  EXPECT_TRUE(testing_support::run_until([&] { return ended_and_reaped(pid); }, std::chrono::seconds(20)))
      << "process " << pid << " was left unreaped";
  return args;
}

// Writes each argument followed by '|' and then the shell's own process id to "$OUT.tmp", then
// renames it to "$OUT" so a reader never sees half a record.
constexpr const char* kRecordArgs =
    "for a in \"$@\"; do printf '%s|' \"$a\"; done > \"$OUT.tmp\"\n"
    "echo $$ >> \"$OUT.tmp\"; mv \"$OUT.tmp\" \"$OUT\"\n";

// The script runs under /bin/sh and is made executable, because the launcher executes the path
// itself.
std::string make_script(const TempDir& dir, const std::string& body) {
  const std::string path = testing_support::write_file(dir / "prog.sh", "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace

// The tricky argument holds spaces, a ';', quotes and a command substitution; any shell in between
// would split it or create the "pwned" file, so one unchanged argument and no such file show it
// went straight to exec.
TEST(SpawnLauncher, PassesArgumentsVerbatimAndReapsTheChild) {
  TempDir dir;
  const std::string out = dir / "args";
  const std::string prog = make_script(dir, "OUT='" + out + "'\n" + kRecordArgs);
  auto launcher = platform::linux_impl::make_launcher();
  const std::string tricky = "/tmp/a b; $(touch " + dir.path() + "/pwned) 'q' \"d\"";
  ASSERT_TRUE(launcher->start({prog, tricky, "-x"}, platform::Launcher::Output::discard));
  EXPECT_EQ(wait_for_record(out), tricky + "|-x|");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  // Checked after wait_for_record has seen the child reaped, so any leftover zombie would be a
  // second child left behind.
  EXPECT_EQ(zombie_children(), 0);
}

// The script replaces its arguments with "held" or "none", depending on whether descriptor 200 is
// open in its own /proc fd folder, and records that word.
TEST(SpawnLauncher, TheChildHoldsNoDescriptorOfOursButTheStandardOnes) {
  TempDir dir;
  const std::string out = dir / "args";
  // A descriptor of ours that is not close-on-exec, at a number no shell uses for itself.
  std::array<int, 2> ends{};
  // pipe() without flags gives descriptors without close-on-exec, and the dup2 copy at 200 has the
  // flag cleared too, so only the launcher's own closing can keep it out of the child.
  ASSERT_EQ(::pipe(ends.data()), 0);
  constexpr int kOurs = 200;
  ASSERT_EQ(::dup2(ends[1], kOurs), kOurs);
  const std::string prog = make_script(dir, "OUT='" + out + "'\nif [ -e /proc/$$/fd/" + std::to_string(kOurs) +
                                                " ]; then set -- held; else set -- none; fi\n" + kRecordArgs);
  auto launcher = platform::linux_impl::make_launcher();
  ASSERT_TRUE(launcher->start({prog}, platform::Launcher::Output::discard));
  EXPECT_EQ(wait_for_record(out), "none|");
  // Closes both pipe ends and the copy so no descriptor outlives the test.
  for (const int fd : {ends[0], ends[1], kOurs}) ::close(fd);
}

// A program that is not there fails of kind not_found (a missing terminal is named as
// not installed by it); one that is there but cannot start, of no kind.
TEST(SpawnLauncher, ReportsWhyAProgramCannotStart) {
  // The errors carry the errno text with its number: a missing path and a bare "sh" give ENOENT as
  // not_found, and a file without execute permission gives EACCES with no kind, so names are not
  // looked up on PATH.
  TempDir dir;
  auto launcher = platform::linux_impl::make_launcher();
  EXPECT_EQ(launcher->start({dir / "missing"}, platform::Launcher::Output::inherit),
            base::fail(base::ErrorKind::not_found, "No such file or directory (os error 2)"));
  const std::string not_executable = testing_support::write_file(dir / "plain", "#!/bin/sh\n");
  EXPECT_EQ(launcher->start({not_executable}, platform::Launcher::Output::inherit),
            base::fail("Permission denied (os error 13)"));
  EXPECT_EQ(launcher->start({"sh", "-c", "true"}, platform::Launcher::Output::inherit),
            base::fail(base::ErrorKind::not_found, "No such file or directory (os error 2)"));
}

// check_application accepts the desktop entry and rejects the bare script with "<path>: not an
// application".
TEST(DesktopLaunch, HandsEachPathAsOneArgumentAndLeavesNoZombie) {
  TempDir dir;
  const std::string out = dir / "args";
  const std::string prog = make_script(dir, "OUT='" + out + "'\n" + kRecordArgs);
  const std::string entry = testing_support::write_file(
      dir / "rec.desktop", "[Desktop Entry]\nType=Application\nName=Rec\nExec=" + prog + " %F\n");
  auto apps = platform::linux_impl::make_applications();
  ASSERT_TRUE(apps->check_application(entry));
  EXPECT_EQ(apps->check_application(prog), base::fail(prog + ": not an application"));

  // The %F field code must give each path as its own argument, unquoted and unsplit: the odd name
  // holds quotes, "$HOME" and ';', and "/tmp/-x" looks like an option.
  const std::string odd = dir / "it's \"odd\" $HOME;.txt";
  ASSERT_TRUE(apps->launch(entry, {odd, "/tmp/-x"}));
  EXPECT_EQ(wait_for_record(out), odd + "|/tmp/-x|");
  EXPECT_EQ(zombie_children(), 0);
}

// The terminal's record begins with the folder it runs in (pwd) on its own line, then its
// arguments.
TEST(DesktopLaunch, ATerminalEntryStartsInTheFolderWithNoArgument) {
  TempDir dir;
  const std::string out = dir / "args";
  // The stand-in terminal records its arguments and the folder it runs in.
  const std::string prog = make_script(dir, "OUT='" + out +
                                                "'\n{ pwd; for a in \"$@\"; do printf '%s|' \"$a\"; done; echo $$; } "
                                                "> \"$OUT.tmp\"; mv \"$OUT.tmp\" \"$OUT\"\n");
  // Categories marks this entry as a terminal emulator; in its Exec line "%%" stands for a literal
  // '%' and %U for the URIs.
  const std::string terminal =
      testing_support::write_file(dir / "term.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Term\nCategories=System;TerminalEmulator;\n"
                                  "Exec=" +
                                      prog + " --title=100%% %U\n");
  const std::string editor = testing_support::write_file(
      dir / "ed.desktop",
      "[Desktop Entry]\nType=Application\nName=Ed\nCategories=Utility;TextEditor;\nExec=" + prog + " %F\n");
  const std::string folder = dir / "a folder";
  ASSERT_TRUE(std::filesystem::create_directory(folder));

  auto apps = platform::linux_impl::make_applications();
  // terminal_command keeps the program and its fixed arguments, turning "100%%" into "100%" and
  // dropping %U; an entry that is no terminal, or a file that does not exist, gives nullopt.
  EXPECT_EQ(apps->terminal_command(terminal), (std::vector<std::string>{prog, "--title=100%"}));
  EXPECT_EQ(apps->terminal_command(editor), std::nullopt);
  EXPECT_EQ(apps->terminal_command(dir / "missing.desktop"), std::nullopt);

  // Opening a folder with a terminal starts it in that folder and passes no path, so the record is
  // the folder line followed only by "--title=100%|".
  ASSERT_TRUE(desktop::open_with(apps, platform::linux_impl::make_launcher(), terminal, {folder}));
  const std::string record = wait_for_record(out);
  EXPECT_EQ(record, folder + "\n--title=100%|");
  EXPECT_EQ(zombie_children(), 0);
}
