// Real share mounts: samba's smbd on 127.0.0.1:445 with its state, share and user in a
// temporary folder, mounted through the session's gvfs daemons (run under
// with-share-session.sh). Only one smbd can hold port 445, so the suite takes a file
// lock for as long as its server runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/percent.hpp"
#include "conn/conn_fixture.hpp"
#include "mounts/ensure_mounted.hpp"
#include "platform/linux/gio_mounts.hpp"
#include "storage/servers.hpp"
#include "support/poll.hpp"

// Declared here so both posix_spawn calls can hand every child this process's own environment,
// which the leak check at the end of the mount test then searches.
extern char** environ;

using nlohmann::json;

namespace {

constexpr const char* kPassword = "Pa ss:w@rd/1\xC3\xA9";
// A fixed path outside the per-run folder, so separate test processes on one machine find and
// contend for the same lock.
constexpr const char* kLockFile = "/tmp/ovk-smbd-445.lock";

// Parent folders are made first so callers can name files in subfolders directly; an existing file
// is truncated and rewritten.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Runs a program with `input` on its standard input; its exit status.
int run_with_input(std::vector<std::string> args, const std::string& input) {
  // The pipe's read end becomes the child's standard input; the parent writes `input` to the write
  // end and closes it, which gives the child end of file. Returns -1 when the pipe or the spawn
  // fails or the child does not exit normally, so callers treat every such case like a nonzero
  // status.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // The child must not keep its own copy of the write end, or its standard input would never reach
  // end of file and a program reading to the end would wait forever.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // argv[0] is used as the path directly, with no PATH search, so callers pass absolute program
  // paths.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  // Input is written only when a child exists to read it; a short write is ignored and shows up as
  // the child's exit status.
  if (rc == 0) {
    const ssize_t n = ::write(fds[1], input.data(), input.size());
    (void)n;
  }
  ::close(fds[1]);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// smbd in a process group of its own: when it stops it signals its whole group, which
// must not be the suite's. Stopped by its PID (TERM, then KILL) and reaped.
class Smbd {
 public:
  // Standard input comes from /dev/null, and standard output and standard error both append to
  // `log`, which is created with mode 0600 if it is missing. A failed spawn leaves pid_ at -1,
  // which started() reports and the destructor skips.
  Smbd(const std::string& conf, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 makes a new group whose id is smbd's own PID, so a signal sent to its group
    // cannot reach the test process.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // --foreground keeps smbd as the direct child, so pid_ is the server's PID and waitpid can
    // reap it.
    std::vector<std::string> args{"/usr/sbin/smbd", "--foreground", "--no-process-group", "-s", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Gives smbd up to 50 polls 100 ms apart, about 5 seconds, to exit after SIGTERM, then sends
  // SIGKILL and waits without a limit so no zombie is left.
  ~Smbd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Smbd(const Smbd&) = delete;
  Smbd& operator=(const Smbd&) = delete;
  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Whether something accepts connections on 127.0.0.1:port.
bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A loopback listener that accepts connections and never says a word.
class SilentServer {
 public:
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one.
  // The socket listens but never accepts, so clients complete the TCP handshake through the
  // backlog of 8 and then receive no bytes at all.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Every process's argument vector and environment, to look for a leaked secret.
std::string holders_of(const std::string& needle) {
  // Returns "pid/file " for each match, for example "4321/environ ", so an empty string means no
  // process showed the needle.
  std::string found;
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    const std::string name = dir.path().filename();
    // Entries of /proc that are not all digits, such as "self" or "sys", are not processes and are
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* file : {"cmdline", "environ"}) {
      const std::string text = storage_test::read_text(dir.path() / file);
      if (text.find(needle) != std::string::npos) found += name + "/" + file + " ";
    }
  }
  return found;
}

// smbd with shares "photos" and "vault" and the SMB user root, for the whole suite.
class Samba {
 public:
  // The folder name carries this process's PID, so concurrent suites never share a folder. Each
  // failure stops setup early and leaves a message in problem_, which SetUp turns into a failure
  // or a skip.
  Samba() : dir_(std::filesystem::temp_directory_path() / ("ovk-smbd-" + std::to_string(::getpid()))) {
    // O_CLOEXEC keeps the lock descriptor out of smbpasswd and smbd, so only this object holds the
    // lock and closing it in the destructor releases it.
    lock_ = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // flock with LOCK_EX blocks until any other suite on this machine has closed its descriptor,
    // that is, until its smbd has stopped.
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
      problem_ = "cannot take the port-445 lock";
      return;
    }
    // Clears leftovers from an earlier run that had the same PID.
    std::filesystem::remove_all(dir_);
    for (const char* sub : {"run", "lock", "state", "cache", "private", "photos/sub", "vault"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    // The three files hold 1, 2 and 3 bytes, and "photos" ends up with exactly a.txt, b.txt and
    // sub, which is the listing the mount test expects.
    write(dir_ / "photos/a.txt", "a");
    write(dir_ / "photos/b.txt", "bb");
    write(dir_ / "photos/sub/c.txt", "ccc");
    write(dir_ / "vault/secret.txt", "x");
    const std::string d = dir_.string();
    write(dir_ / "smb.conf",
          "[global]\n"
          "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  smb ports = 445\n"
          "  pid directory = " +
              d + "/run\n  lock directory = " + d +
              "/lock\n"
              "  state directory = " +
              d + "/state\n  cache directory = " + d +
              "/cache\n"
              "  private dir = " +
              d + "/private\n  log file = " + d +
              "/log.%m\n"
              "  passdb backend = tdbsam:" +
              d +
              "/private/passdb.tdb\n"
              "  load printers = no\n  printcap name = /dev/null\n  disable spoolss = yes\n"
              "  server role = standalone server\n  map to guest = never\n"
              "[photos]\n  path = " +
              d +
              "/photos\n  read only = no\n"
              "[vault]\n  path = " +
              d + "/vault\n  read only = no\n");
    const std::string conf = d + "/smb.conf";
    const std::string pw = kPassword;
    // With -s, smbpasswd reads the new password and its confirmation as two lines from standard
    // input, which is why the password is sent twice.
    if (run_with_input({"/usr/bin/smbpasswd", "-c", conf, "-a", "-s", "root"}, pw + "\n" + pw + "\n") != 0) {
      problem_ = "smbpasswd could not add the user";
      return;
    }
    // Checked only after the lock is held, so a server from another run of this suite has already
    // stopped; anything still listening belongs to another program, and port_held_ lets the tests
    // skip instead of fail.
    if (accepts(445)) {
      problem_ = "something else already listens on 127.0.0.1:445";
      port_held_ = true;
      return;
    }
    server_ = std::make_unique<Smbd>(conf, d + "/smbd.out");
    // Polls every 100 ms up to the shared start limit; a failed spawn short-circuits so there is
    // no wait.
    const bool listening =
        server_->started() && testing_support::poll_until([] { return accepts(445); }, testing_support::kStartLimit,
                                                          std::chrono::milliseconds(100));
    if (!listening) problem_ = "smbd did not listen on 127.0.0.1:445";
  }
  // smbd is stopped before its folder is removed, and the lock is released last, so the next suite
  // cannot start a server while this one still holds port 445.
  ~Samba() {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    if (lock_ >= 0) ::close(lock_);
  }
  [[nodiscard]] const std::string& problem() const { return problem_; }
  // Another program holds the fixed port: the suite cannot run on this machine.
  [[nodiscard]] bool port_held() const { return port_held_; }

 private:
  std::filesystem::path dir_;
  int lock_ = -1;
  std::unique_ptr<Smbd> server_;
  std::string problem_;
  bool port_held_ = false;
};

// Created once per suite in SetUpTestSuite and shared by every test in it; null outside the suite.
Samba* samba = nullptr;

class ShareSession : public testing_support::ConnCommands {
 protected:
  // The server and its user are built once, because each smbd start waits for the lock and the
  // port.
  static void SetUpTestSuite() { samba = new Samba(); }
  static void TearDownTestSuite() {
    delete samba;
    samba = nullptr;
  }
  // A missing smbd binary is checked first so that it shows up as a skip rather than as the
  // problem message of the failed setup.
  void SetUp() override {
    if (!std::filesystem::exists("/usr/sbin/smbd")) GTEST_SKIP() << "samba is not installed";
    if (samba->port_held()) GTEST_SKIP() << samba->problem();
    ASSERT_TRUE(samba->problem().empty()) << samba->problem();
  }

  // Fills in a share record with the same value as id and name; "bucket" carries the SMB share
  // name, and the user is the SMB user the suite created.
  json share(const std::string& id, const std::string& share_name) {
    json r = record(id, id, "mount");
    r["host"] = "127.0.0.1";
    r["bucket"] = share_name;
    r["user"] = "root";
    r["mount_kind"] = "smb";
    return r;
  }
  // Error replies are plain text and pass through unchanged; any other reply must be a JSON
  // string, for example "\"/x\"" becomes /x.
  static std::string text_of(const std::string& reply) {
    if (reply.starts_with("error: ")) return reply;
    return json::parse(reply).get<std::string>();
  }
};

TEST_F(ShareSession, MountListTestAndStatusAgree) {
  // Without read and write access to /dev/fuse, gvfs cannot expose the share as a local folder, so
  // the test skips.
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here: no real share can be mounted";
  ASSERT_EQ(save(share("photos", "photos"), json(kPassword)), "photos");
  const std::string opened = text_of(call("open_mount", {{"id", "photos"}}));
  ASSERT_FALSE(opened.starts_with("error: ")) << opened;
  // The gvfs daemons expose their mounts under the session's runtime folder; this assumes
  // XDG_RUNTIME_DIR is set, as the session script provides.
  EXPECT_TRUE(opened.starts_with(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/gvfs/")) << opened;

  const std::string listed = call("list_dir", {{"path", opened}});
  ASSERT_FALSE(listed.starts_with("error: ")) << listed;
  const auto listing = json::parse(listed);
  std::vector<std::string> names;
  for (const auto& e : listing["entries"]) names.push_back(e["name"]);
  // Sorted first because the listing's order is not part of what is checked.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "sub"})) << listing.dump();

  EXPECT_EQ(text_of(call("test_connection", {{"id", "photos"}})), "Mounted at " + opened + ".");
  // The same path comes back from open_mount, mount_status and the test_connection message, so all
  // three see one mount.
  EXPECT_EQ(text_of(call("mount_status", {{"id", "photos"}})), opened);

  // The password went to gvfs inside this process only.
  EXPECT_EQ(holders_of(kPassword), "");
  EXPECT_EQ(holders_of(base::percent_encode(kPassword, base::kUriUnreserved)), "");
}

TEST_F(ShareSession, AWrongPasswordIsRefusedOnce) {
  ASSERT_EQ(save(share("vault", "vault"), json("not the password")), "vault");
  const auto started = std::chrono::steady_clock::now();
  // The message is fixed for a wrong password, and the 60-second bound shows that the refusal ends
  // rather than the attempt waiting on its own.
  EXPECT_EQ(call("open_mount", {{"id", "vault"}}), "error: Authentication failed. Check the username and password.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  // Checked on the raw reply because the body is the JSON null and not a string, so it cannot go
  // through text_of.
  EXPECT_EQ(call("mount_status", {{"id", "vault"}}), "null");
}

// The same GIO calls where no server answers properly: a closed loopback port, a name
// that does not resolve, and a server that accepts and stays silent.
TEST(GioMounts, FailuresComeBackWithinTheLimit) {
  // Runs outside the fixture, so it neither waits for the port-445 lock nor needs smbd.
  auto gio = platform::linux_impl::make_gio_mounts();
  const platform::Login login{"root", kPassword};
  int closed = 0;
  {
    // The probe is destroyed at the end of the block, which closes its socket, so the port it was
    // given is left with nothing listening and connections to it are refused.
    SilentServer probe;
    closed = probe.port();
  }
  // The .invalid top-level name is reserved and never resolves, so the second location fails at
  // name lookup.
  const std::string places[] = {"smb://127.0.0.1:" + std::to_string(closed) + "/photos",
                                "smb://no-such-host.invalid/photos"};
  for (const std::string& where : places) {
    const auto started = std::chrono::steady_clock::now();
    const auto got = gio->mount(where, login, std::chrono::seconds(30));
    ASSERT_FALSE(got) << where;
    // Both failures must arrive as some kind other than timed_out and well within the 30-second
    // limit, and their message must not carry the password.
    EXPECT_NE(got.error().kind, platform::MountFailure::Kind::timed_out) << where;
    EXPECT_FALSE(got.error().message.empty()) << where;
    EXPECT_EQ(got.error().message.find(kPassword), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << where;
  }

  // Connections complete but no bytes ever come back, so only the 2-second limit can end the
  // attempt; the 10-second check leaves room for cleanup after the timeout.
  SilentServer silent;
  const auto started = std::chrono::steady_clock::now();
  const auto got =
      gio->mount("smb://127.0.0.1:" + std::to_string(silent.port()) + "/photos", login, std::chrono::seconds(2));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, platform::MountFailure::Kind::timed_out) << got.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // ensure_mounted with a 2-second limit must come back with an error that carries some text.
  const auto said =
      mounts::ensure_mounted(*gio, "smb", "127.0.0.1", "nothing-here", "root", "pw", std::chrono::seconds(2));
  ASSERT_FALSE(said);
  EXPECT_FALSE(said.error().text.empty());
}

}  // namespace
