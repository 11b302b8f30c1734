#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

using testing_support::build_path;
using testing_support::run_capture;

TEST(OvkInvoke, PrintsReplyOrErrorWithStatus) {
  int status = -1;
  const std::string tool = build_path("tools/ovk-invoke");
  EXPECT_EQ(run_capture("HOME=/home/someone " + tool + " start_path '{}'", &status), "\"/home/someone\"\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run_capture(tool + " no_such_command '{}' 2>&1 >/dev/null", &status),
            "Command no_such_command not found\n");
  EXPECT_EQ(status, 1);
}

// Each run of the tool is one short command, so what its start maps and binds is most of
// it: the C++ runtime is linked in, and nothing of the window comes along. (The sanitizer
// build links the shared runtime the sanitizers need.)
#if !defined(__SANITIZE_ADDRESS__)
TEST(OvkInvoke, StartsWithoutTheSharedCxxRuntime) {
  int status = -1;
  const std::string dynamic = run_capture("readelf -d " + build_path("tools/ovk-invoke"), &status);
  ASSERT_EQ(status, 0) << dynamic;
  ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
  for (const char* lib : {"libstdc++.so", "libgcc_s.so", "libgtk-", "libwebkit", "libgio-"}) {
    EXPECT_EQ(dynamic.find(lib), std::string::npos) << lib << " in\n" << dynamic;
  }
}
#endif

namespace {

// Runs the tool with `args` in a child whose file-size limit is `limit` bytes and whose
// SIGXFSZ is at its default (deadly) disposition, as a user's shell under `ulimit -f`
// leaves it. Answers the wait status; standard error goes to `err_path`.
int run_under_file_size_limit(const std::vector<std::string>& args, rlim_t limit, const std::string& err_path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(120);
    ::signal(SIGXFSZ, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit small{};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(121);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(122);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(OvkInvoke, AWritePastTheFileSizeLimitFailsAndKeepsTheOldFile) {
  testing_support::TempDir t;
  testing_support::write_file(t / "src/big", std::string(3 << 20, 'x'));
  testing_support::write_file(t / "dst/big", "the old contents");
  const nlohmann::json args = {{"op", "copy"},         {"sources", {t / "src/big"}},
                               {"destDir", t / "dst"}, {"decisions", nlohmann::json::object()},
                               {"totalFiles", 1},      {"totalBytes", 3 << 20}};
  const int status = run_under_file_size_limit({build_path("tools/ovk-invoke"), "start_transfer", args.dump(),
                                                "--wait-event", "transfer-done", "--timeout", "60"},
                                               (1 << 20) + (1 << 19), t / "stderr");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string err = testing_support::read_file(t / "stderr");
  EXPECT_NE(err.find("\"ok\":false"), std::string::npos) << err;
  EXPECT_NE(err.find(t / "dst/big: File too large (os error 27)"), std::string::npos) << err;
  EXPECT_EQ(testing_support::read_file(t / "dst/big"), "the old contents");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(t / "dst")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"big"});
}
