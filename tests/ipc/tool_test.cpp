#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/poll.hpp"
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

namespace {

// The tool run with `args` and `env` added, standard error to `err_path`; killed and
// reaped when it is still there at the end of the test.
struct Tool {
  pid_t pid = -1;

  Tool(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& err_path) {
    pid = ::fork();
    if (pid == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = ::open("/dev/null", O_WRONLY);
      if (err < 0 || null < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 1) < 0) ::_exit(120);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::string tool = build_path("tools/ovk-invoke");
      std::vector<char*> argv{tool.data()};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(122);
    }
  }
  ~Tool() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // The wait status once the tool ended within `limit`; none when it is still running.
  std::optional<int> ended_within(std::chrono::seconds limit) {
    int status = -1;
    const bool ended = testing_support::poll_until([&] { return pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid; },
                                                   std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    if (!ended) return std::nullopt;
    pid = -1;
    return status;
  }
};

std::string transfer_args(const std::string& source, const std::string& dest_dir) {
  return nlohmann::json{{"op", "copy"},        {"sources", {source}},
                        {"destDir", dest_dir}, {"decisions", nlohmann::json::object()},
                        {"totalFiles", 1},     {"totalBytes", 1}}
      .dump();
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

// A command answered with an error cannot be followed by the event the tool waits for:
// the tool ends with the error at once, well inside its 600 s default.
TEST(OvkInvoke, AnErrorReplyEndsTheWaitAtOnce) {
  testing_support::TempDir t;
  testing_support::write_file(t / "src/a", "a");
  struct Row {
    std::string dest, error;
  };
  const std::vector<Row> rows = {
      {"k/dst", "k/dst: not an absolute path"},
      {"photos://", "photos://: files cannot be copied or moved into the photo library here"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dest);
    Tool tool({"start_transfer", transfer_args(t / "src/a", row.dest), "--wait-event", "transfer-done"},
              {"XDG_CONFIG_HOME=" + t / "config", "XDG_DATA_HOME=" + t / "data"}, t / "stderr");
    const auto status = tool.ended_within(testing_support::kStartLimit);
    ASSERT_TRUE(status) << "still waiting after " << testing_support::kStartLimit.count() << " s";
    EXPECT_EQ(describe(*status), "exit status 1");
    EXPECT_EQ(testing_support::read_file(t / "stderr"), row.error + "\n");
  }
}

namespace {

// A loopback port that takes connections (the kernel completes them) and never answers:
// a client's first request waits on it until the socket goes.
struct SilentPort {
  int fd = -1;
  int port = 0;

  SilentPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~SilentPort() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

// The timeout passes while the transfer still runs (its server never answers): the tool
// ends with status 2 and its message, and nothing the running transfer does afterwards
// (it fails once the server goes, and reports that) can reach a torn-down application.
TEST(OvkInvoke, ATimeoutDuringATransferEndsWithStatusTwo) {
  testing_support::TempDir t;
  std::filesystem::create_directories(t / "dst");
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Row> rows = {
      {{"start_transfer", transfer_args("ovk://silent/big.bin", t / "dst"), "--wait-event", "transfer-done",
        "--timeout", "1"},
       "ovk-invoke: no transfer-done event within 1 s\n"},
      {{"list_dir", nlohmann::json{{"path", "ovk://silent/"}}.dump(), "--timeout", "1"},
       "ovk-invoke: no reply within 1 s\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    SilentPort server;
    ASSERT_GT(server.port, 0);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(server.port) + "/dav/";
    testing_support::write_file(
        t / "config/com.pexmoor.orvanekestrune/connections.json",
        nlohmann::json::array({{{"id", "silent"}, {"name", "Silent"}, {"kind", "webdav"}, {"endpoint", endpoint}}})
            .dump());
    Tool tool(row.args, {"XDG_CONFIG_HOME=" + t / "config", "XDG_DATA_HOME=" + t / "data"}, t / "stderr");
    auto status = tool.ended_within(testing_support::kStartLimit);
    // A tool still there has outlived its timeout: the server goes, so the command's
    // work fails and shows how the tool then ends.
    if (!status) {
      server.close();
      status = tool.ended_within(testing_support::kStartLimit);
    }
    ASSERT_TRUE(status);
    EXPECT_EQ(describe(*status), "exit status 2");
    const std::string err = testing_support::read_file(t / "stderr");
    EXPECT_TRUE(err.ends_with(row.message)) << err;
    EXPECT_EQ(err.find("event: transfer-done"), std::string::npos) << err;
  }
}
