#include "servers/sshd.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sshd_test {
namespace {

using testing_support::run_capture;
using testing_support::write_file;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void must(const std::string& command) {
  int status = 0;
  const std::string out = run_capture(command + " 2>&1", &status);
  if (status != 0) throw std::runtime_error(command + " failed: " + out);
}

bool lookup(Account& a) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buf(16384, '\0');
  if (getpwnam_r(kTestUser, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  a.name = kTestUser;
  a.uid = pw.pw_uid;
  a.gid = pw.pw_gid;
  return true;
}

}  // namespace

const Account& test_account() {
  static std::once_flag once;
  static Account account;
  std::call_once(once, [] {
    if (!lookup(account)) {
      // Another suite may add it at the same moment: useradd then fails with "already
      // exists" (status 9), which is as good as success.
      int status = 0;
      const std::string out = run_capture(std::string("useradd -M -s /bin/sh ") + kTestUser + " 2>&1", &status);
      if (!lookup(account)) throw std::runtime_error("useradd failed: " + out);
    }
    // The same password whoever sets it, so concurrent suites agree.
    must(std::string("echo ") + quoted(std::string(kTestUser) + ":" + kTestPassword) + " | chpasswd");
  });
  return account;
}

void give_to_test_account(const std::string& path) {
  const Account& a = test_account();
  must("chown -R " + std::to_string(a.uid) + ":" + std::to_string(a.gid) + " " + quoted(path));
  // The folders above it only need to be passable.
  std::string up = path;
  while (true) {
    const auto slash = up.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    up.resize(slash);
    struct stat st {};
    if (::stat(up.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) ::chmod(up.c_str(), st.st_mode | 0711);
  }
}

Sshd::Sshd(SshdOptions options) : options_(std::move(options)) {
  test_account();
  ::mkdir("/run/sshd", 0755);
  ::chmod(dir_.path().c_str(), 0755);
  ::mkdir(login_dir().c_str(), 0755);
  give_to_test_account(login_dir());
  write_file(dir_ / "authorized_keys", "");
  ::chmod((dir_ / "authorized_keys").c_str(), 0644);
  make_host_keys();
  port_ = options_.port != 0 ? options_.port : storage_test::free_port();
  start();
}

Sshd::~Sshd() { process_.reset(); }

void Sshd::make_host_keys() {
  for (const std::string& type : options_.host_key_types) {
    const std::string key = dir_ / ("host_" + type);
    ::unlink(key.c_str());
    ::unlink((key + ".pub").c_str());
    must("ssh-keygen -q -t " + type + (type == "rsa" ? " -b 2048" : "") + " -N '' -f " + quoted(key));
  }
}

void Sshd::start() {
  std::ostringstream cfg;
  cfg << "Port " << port_ << "\nListenAddress 127.0.0.1\n";
  for (const std::string& type : options_.host_key_types) cfg << "HostKey " << (dir_ / ("host_" + type)) << "\n";
  cfg << "PidFile " << (dir_ / "sshd.pid") << "\n"
      << "AuthorizedKeysFile " << (dir_ / "authorized_keys") << "\n"
      << "StrictModes no\nUsePAM no\nLogLevel VERBOSE\nPermitRootLogin no\n"
      << "KbdInteractiveAuthentication no\nPasswordAuthentication yes\n"
      << "AllowUsers " << kTestUser << "\n";
  if (!options_.sftp_program.empty()) {
    cfg << "Subsystem sftp " << options_.sftp_program << "\n";
  } else if (options_.sftp_subsystem && options_.replacing_rename) {
    // The test account runs the filter: it gets a copy of its own beside the config.
    const std::string filter = dir_ / "sftp_replacing_rename.py";
    write_file(filter, storage_test::read_text(storage_test::source_dir() + "/tests/servers/sftp_replacing_rename.py"));
    ::chmod(filter.c_str(), 0755);
    cfg << "Subsystem sftp /usr/bin/python3 " << filter << " /usr/lib/openssh/sftp-server -d " << login_dir();
    for (const std::string& arg : options_.sftp_arguments) cfg << " " << arg;
    cfg << "\n";
  } else if (options_.sftp_subsystem && options_.sftp_log) {
    // The account's shell runs the line: the server's own log goes to the file.
    const std::string log = dir_ / "sftp.log";
    write_file(log, "");
    ::chmod(log.c_str(), 0666);
    cfg << "Subsystem sftp /usr/lib/openssh/sftp-server -e -l VERBOSE -d " << login_dir();
    for (const std::string& arg : options_.sftp_arguments) cfg << " " << arg;
    cfg << " 2>>" << log << "\n";
  } else if (options_.sftp_subsystem) {
    cfg << "Subsystem sftp internal-sftp -d " << login_dir();
    for (const std::string& arg : options_.sftp_arguments) cfg << " " << arg;
    cfg << "\n";
  }
  for (const std::string& line : options_.extra_config) cfg << line << "\n";
  write_file(dir_ / "sshd_config", cfg.str());
  // -r: each connection is served by a fork of this server rather than a fresh sshd
  // it executes, which halves what a connection costs; on a loaded two-core machine the
  // re-executions of several suites at once could outlast a client's 10 s connect bound.
  std::vector<std::string> argv{"/usr/sbin/sshd", "-D", "-r", "-f", dir_ / "sshd_config", "-E", dir_ / "sshd.log"};
  if (options_.file_size_limit > 0) {
    // The bound holds for the sessions the server forks; with SIGXFSZ ignored a write
    // past it fails (EFBIG) instead of ending the session.
    argv.insert(
        argv.begin(),
        {"/bin/sh", "-c",
         "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(options_.file_size_limit) + " -- \"$@\"", "sh"});
  }
  // Each connection gets a session of its own: see at_realtime_priority.
  process_ =
      std::make_unique<storage_test::Process>(storage_test::at_realtime_priority(std::move(argv)), dir_ / "sshd.out");
  if (!storage_test::wait_for_port(port_, *process_))
    throw std::runtime_error("sshd did not start: " + storage_test::read_text(dir_ / "sshd.log") +
                             storage_test::read_text(dir_ / "sshd.out"));
}

std::vector<pid_t> Sshd::session_processes() const {
  // Parent of every process, from /proc/<pid>/stat: "pid (comm) state ppid ...", where
  // comm may itself hold ")".
  std::vector<std::pair<pid_t, pid_t>> parent_of;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid) parent_of.emplace_back(std::stoi(name), ppid);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> parents{process_->pid()};
  while (!parents.empty()) {
    const pid_t p = parents.back();
    parents.pop_back();
    for (const auto& [child, parent] : parent_of) {
      if (parent != p) continue;
      out.push_back(child);
      parents.push_back(child);
    }
  }
  return out;
}

void Sshd::renew_host_keys() {
  process_.reset();
  make_host_keys();
  start();
}

std::string Sshd::log() const { return storage_test::read_text(dir_ / "sshd.log"); }

std::string Sshd::sftp_log() const { return storage_test::read_text(dir_ / "sftp.log"); }

int Sshd::auth_attempts() const {
  std::istringstream in(log());
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Accepted ") != std::string::npos || line.find("Failed ") != std::string::npos) ++n;
  }
  return n;
}

std::string Sshd::host_key(const std::string& type) const {
  std::string line = storage_test::read_text(dir_ / ("host_" + type + ".pub"));
  // "<type> <base64> <comment>": keep the first two fields.
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  return line.substr(0, second == std::string::npos ? line.find('\n') : second);
}

void Sshd::authorize(const std::string& public_key_line) {
  std::ofstream out(dir_ / "authorized_keys", std::ios::app);
  out << public_key_line << (public_key_line.ends_with('\n') ? "" : "\n");
}

std::string keyscan(int port, const std::string& types) {
  int status = 0;
  const std::string out =
      run_capture("ssh-keyscan -p " + std::to_string(port) + " -t " + types + " 127.0.0.1 2>/dev/null", &status);
  if (status != 0 || out.empty()) throw std::runtime_error("ssh-keyscan failed");
  return out;
}

TestHome::TestHome() : home_("HOME", dir_.path()) { ::mkdir((dir_ / ".ssh").c_str(), 0700); }

void TestHome::write_known_hosts(const std::string& text) const { write_file(known_hosts(), text); }

std::string make_key(const std::string& path, const std::string& type, const std::string& passphrase, bool pem) {
  ::unlink(path.c_str());
  ::unlink((path + ".pub").c_str());
  must("ssh-keygen -q -t " + type + (type == "rsa" ? " -b 2048" : "") + (pem ? " -m PEM" : "") + " -N " +
       quoted(passphrase) + " -f " + quoted(path));
  return storage_test::read_text(path + ".pub");
}

}  // namespace sshd_test
