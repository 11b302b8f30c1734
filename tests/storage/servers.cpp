/*
 * Starts, watches and stops the real servers the storage suites run against. Process spawns a
 * child with stdin from /dev/null and stdout and stderr appended to one log, and on destruction
 * sends TERM, then KILL, and reaps it. wait_for_port and wait_for_port_file poll until the server
 * is reachable or its process has ended. start_vsftpd and start_pyftpdlib write a configuration or
 * command line, spawn the server and fill an FtpServer whose log file received_commands later
 * parses into command lines. make_test_ca runs openssl for the TLS servers, and ScopedEnv sets an
 * environment variable and restores it when the scope ends.
 */
#include "servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/poll.hpp"
#include "support/temp_dir.hpp"

// POSIX expects a program to declare environ itself; the constructor below copies the parent's
// environment from it.
extern char** environ;

namespace storage_test {

// env_store and args own the strings that envp and cargv point into, so both must stay alive until
// posix_spawn has returned.
Process::Process(const std::vector<std::string>& argv, const std::string& log_path,
                 const std::map<std::string, std::string>& extra_env) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // An inherited entry is dropped when extra_env names the same variable, so the new value
    // replaces it. For example, extra_env {"HOME": "/x"} removes the inherited HOME=... and
    // appends HOME=/x.
    if (!extra_env.contains(name)) env_store.push_back(entry);
  }
  for (const auto& [k, v] : extra_env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The copy gives mutable strings, because posix_spawn takes char* and data() on a const string
  // only yields const char*.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdin reads /dev/null and its stdout appends to the log, which is created with
  // mode 0600 if missing. The dup2 is listed after the open, so stderr goes to the same log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawn does no PATH search, so argv[0] must be a path to the program. When this throws,
  // the destructor never runs.
  int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

std::vector<std::string> at_realtime_priority(std::vector<std::string> argv) {
  // The probe runs once per test process: it checks that chrt exists and that running `true` under
  // round-robin priority 1 succeeds here.
  static const bool allowed = [] {
    if (::access("/usr/bin/chrt", X_OK) != 0) return false;
    return std::system("/usr/bin/chrt --rr 1 true >/dev/null 2>&1") == 0;
  }();
  // For example, {"/usr/sbin/vsftpd", conf} becomes {"/usr/bin/chrt", "--rr", "1",
  // "/usr/sbin/vsftpd", conf}.
  if (allowed) argv.insert(argv.begin(), {"/usr/bin/chrt", "--rr", "1"});
  return argv;
}

bool Process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG checks without blocking. Once the child has been reaped, pid_ is set to -1 so that the
  // destructor sends no signal to that id again.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

Process::~Process() {
  if (pid_ <= 0) return;
  // The child gets up to 50 checks 100 ms apart, five seconds in all, to exit after TERM. After
  // that it is killed and waited for without a time limit.
  kill(pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

// Every process below `pid`, children before their own children.
std::vector<pid_t> descendants(pid_t pid) {
  // out grows while it is walked, so it is indexed rather than iterated, because push_back would
  // invalidate iterators. Each entry is compared against every /proc entry's parent id, which
  // yields the tree breadth first. The seed pid is erased at the end.
  std::vector<pid_t> out{pid};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      // Only numeric names are processes; entries such as "self" are skipped.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(e.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == out[i]) out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  out.erase(out.begin());
  return out;
}

int free_port() {
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back.
  // The socket is closed before returning, so the port is only known to have been free at that
  // moment.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool wait_for_port(int port, Process& process, int seconds) {
  // Each attempt uses a fresh socket and closes it whether or not the connect succeeded.
  const auto accepts = [port] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  };
  bool ended = false;
  const bool up = testing_support::poll_until(
      [&] {
        // The process is checked first, so polling stops without a connect attempt once it has
        // exited.
        ended = !process.running();
        return ended || accepts();
      },
      std::chrono::seconds(seconds), std::chrono::milliseconds(50));
  // A process that ended also stops the poll, but it counts as failure even if its port answered
  // earlier.
  return up && !ended;
}

int wait_for_port_file(const std::string& path, Process& process, int seconds) {
  int port = 0;
  bool ended = false;
  (void)testing_support::poll_until(
      [&] {
        const std::string text = read_text(path);
        // The number is only taken once the file ends in a newline, so a number the server is
        // still writing is not read. For example, "40123\n" gives 40123.
        if (!text.empty() && text.back() == '\n') port = std::atoi(text.c_str());
        ended = port == 0 && !process.running();
        return port != 0 || ended;
      },
      std::chrono::seconds(seconds), std::chrono::milliseconds(50));
  // The poll's own result is ignored because port already carries the outcome: 0 after a timeout
  // or when the process ended before writing its port.
  return port;
}

std::string source_dir() {
  const char* s = std::getenv("OVK_SOURCE_DIR");
  // Without OVK_SOURCE_DIR, paths are resolved against the current working directory.
  return s ? s : ".";
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened yields an empty string, which wait_for_port_file treats as not
  // yet written.
  ss << in.rdbuf();
  return ss.str();
}

TestCa make_test_ca(const std::string& dir, const std::string& name) {
  // For name "ftp" the files are dir/ftp-ca.pem, dir/ftp-server.pem and dir/ftp-server.key. The
  // CA's key, the request and the extension file sit beside them.
  TestCa ca{dir + "/" + name + "-ca.pem", dir + "/" + name + "-server.pem", dir + "/" + name + "-server.key"};
  std::string key = dir + "/" + name + "-ca.key", csr = dir + "/" + name + ".csr", ext = dir + "/" + name + ".ext";
  testing_support::write_file(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  // The three openssl steps are joined with && inside one subshell, so the first failure stops the
  // rest, and 2>&1 puts every step's errors into the captured output.
  std::string cmd = "(openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name + " test CA' -keyout " +
                    key + " -out " + ca.ca_cert +
                    " && openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout " + ca.server_key +
                    " -out " + csr + " && openssl x509 -req -in " + csr + " -CA " + ca.ca_cert + " -CAkey " + key +
                    " -CAcreateserial -days 2 -extfile " + ext + " -out " + ca.server_cert + ") 2>&1";
  int status = 0;
  std::string out = testing_support::run_capture(cmd, &status);
  if (status != 0) throw std::runtime_error("openssl failed: " + out);
  return ca;
}

void give_to_ftp_account(const std::string& path) {
  const passwd* account = getpwnam("ftp");
  if (!account) throw std::runtime_error("vsftpd's anonymous account \"ftp\" does not exist");
  // lchown changes a symbolic link itself rather than its target. Any failure throws and names the
  // path.
  auto own = [&](const std::filesystem::path& p) {
    if (lchown(p.c_str(), account->pw_uid, account->pw_gid) != 0)
      throw std::runtime_error("cannot give " + p.string() + " to the ftp account");
  };
  own(path);
  for (const auto& e : std::filesystem::recursive_directory_iterator(path)) own(e.path());
}

std::unique_ptr<FtpServer> start_vsftpd(const std::string& dir, const std::string& name, const TestCa* ca) {
  auto s = std::make_unique<FtpServer>();
  s->kind = FtpServer::Kind::vsftpd;
  // The chroot folder and the empty secure_chroot_dir keep their current owner; only pub/ and what
  // lies below it are given to the ftp account.
  std::string chroot = dir + "/" + name + "-root";
  std::string empty = dir + "/" + name + "-empty";
  s->root = chroot + "/pub";
  s->prefix = "pub/";
  std::filesystem::create_directories(s->root);
  std::filesystem::create_directories(empty);
  give_to_ftp_account(s->root);
  s->log = dir + "/" + name + ".log";
  s->user = "anonymous";
  s->password = "s3cr3t pw";
  s->port = free_port();
  // Passive ports from a range that was free a moment ago; vsftpd tries another port of
  // the range when one is taken.
  int pasv_min = free_port();
  // The range holds 32 ports and is capped at the highest port number. For example, 50000 gives
  // 50000 to 50031.
  int pasv_max = std::min(pasv_min + 31, 65535);
  std::string conf =
      "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(s->port) +
      "\nbackground=NO\n"
      "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\nanon_root=" +
      chroot +
      "\n"
      "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
      "anon_umask=022\n"
      "pasv_enable=YES\npasv_min_port=" +
      std::to_string(pasv_min) + "\npasv_max_port=" + std::to_string(pasv_max) +
      "\nconnect_from_port_20=NO\n"
      "secure_chroot_dir=" +
      empty +
      "\n"
      "isolate=NO\nisolate_network=NO\nseccomp_sandbox=NO\n"
      "idle_session_timeout=60\ndata_connection_timeout=30\n"
      "syslog_enable=NO\nxferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\nvsftpd_log_file=" +
      s->log + "\n";
  // With a CA, the login and every data connection must use TLS, with SSLv2 and SSLv3 turned off.
  if (ca) {
    conf +=
        "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
        "require_ssl_reuse=YES\nssl_sslv2=NO\nssl_sslv3=NO\n"
        "rsa_cert_file=" +
        ca->server_cert + "\nrsa_private_key_file=" + ca->server_key + "\n";
  } else {
    conf += "ssl_enable=NO\n";
  }
  std::string conf_path = dir + "/" + name + ".conf";
  testing_support::write_file(conf_path, conf);
  // The process's own output goes to the .out file; vsftpd writes its command log to s->log.
  s->process =
      std::make_unique<Process>(at_realtime_priority({"/usr/sbin/vsftpd", conf_path}), dir + "/" + name + ".out");
  // Port 0 tells the caller that the server never accepted connections.
  if (!wait_for_port(s->port, *s->process)) s->port = 0;
  return s;
}

std::unique_ptr<FtpServer> start_pyftpdlib(const std::string& dir, const std::string& name, const TestCa& ca,
                                           const std::vector<std::string>& options) {
  auto s = std::make_unique<FtpServer>();
  s->kind = FtpServer::Kind::pyftpdlib;
  s->root = dir + "/" + name + "-root";
  std::filesystem::create_directories(s->root);
  s->log = dir + "/" + name + ".log";
  s->user = "alice";
  s->password = "s3cr3t pw";
  std::string port_file = dir + "/" + name + ".port";
  std::vector<std::string> argv{"/usr/bin/python3",
                                source_dir() + "/tests/servers/ftp_server.py",
                                "--root",
                                s->root,
                                "--user",
                                s->user,
                                "--password",
                                s->password,
                                "--port-file",
                                port_file,
                                "--log",
                                s->log,
                                "--tls",
                                "--cert",
                                ca.server_cert,
                                "--key",
                                ca.server_key};
  // Extra options follow the fixed ones on the script's command line.
  argv.insert(argv.end(), options.begin(), options.end());
  s->process = std::make_unique<Process>(argv, dir + "/" + name + ".out");
  // The script picks its own port and writes it to port_file; 0 means it never did.
  s->port = wait_for_port_file(port_file, *s->process);
  return s;
}

std::vector<std::string> received_commands(const FtpServer& server) {
  // vsftpd writes `... FTP command: Client "127.0.0.1", "LINE"`; pyftpdlib's script
  // writes the bare line.
  static constexpr std::string_view kMark = "FTP command: Client \"";
  std::vector<std::string> out;
  std::istringstream in(read_text(server.log));
  std::string line;
  bool vsftpd = server.kind == FtpServer::Kind::vsftpd;
  while (std::getline(in, line)) {
    if (!vsftpd) {
      out.push_back(line);
      continue;
    }
    std::size_t at = line.find(kMark);
    if (at == std::string::npos) continue;
    std::size_t open = line.find("\", \"", at + kMark.size());
    if (open == std::string::npos || line.back() != '"') continue;
    out.push_back(line.substr(open + 4, line.size() - open - 5));
  }
  return out;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // The earlier value is saved only if the variable was set, so the destructor can tell restoring
  // it apart from removing it.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was unset before is unset again rather than left empty.
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace storage_test
