#pragma once
// A real OpenSSH server for the SFTP suites: /usr/sbin/sshd -D on 127.0.0.1 at a free
// port, with its configuration, host keys, PidFile, log and AuthorizedKeysFile in a
// temporary folder, stopped by process id. The packaged service is never touched.
//
// Logins go to one local test account, created on first use and shared by every suite
// (several may create it at the same moment; that is tolerated). Its password is always
// kTestPassword, so password and key suites can run side by side. Each server starts its
// SFTP sessions in a login folder of its own, owned by the test account.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/servers.hpp"
#include "support/temp_dir.hpp"

namespace sshd_test {

inline constexpr const char* kTestUser = "ovk-sftp-test";
inline constexpr const char* kTestPassword = "ovk-sftp-test-pw";

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The test account, created when missing (useradd), with kTestPassword set (sshd refuses
// a locked account, even for keys). Throws when it cannot be made.
const Account& test_account();

struct SshdOptions {
  // Host key types the server offers, in the order of its HostKey lines.
  std::vector<std::string> host_key_types = {"ed25519", "ecdsa", "rsa"};
  bool sftp_subsystem = true;
  // A program of the suite's own that serves the SFTP subsystem in place of the
  // server's (its command line, run as the test account); empty: the server's own.
  std::string sftp_program;
  // Further arguments of the SFTP server (e.g. "-P rename" to refuse that request).
  std::vector<std::string> sftp_arguments;
  // The server's plain rename replaces an existing target, as some servers' does: its
  // SFTP server is OpenSSH's sftp-server behind a filter that sends each rename on as
  // the replacing one (tests/servers/sftp_replacing_rename.py).
  bool replacing_rename = false;
  // Its SFTP server is OpenSSH's sftp-server logging every request to sftp_log().
  bool sftp_log = false;
  // Further lines for sshd_config (e.g. "AuthenticationMethods publickey,password").
  std::vector<std::string> extra_config;
  // 0: a free port is picked.
  int port = 0;
  // Bytes past which no file written through the server grows (0: no bound): a write
  // beyond it fails as on a full disk.
  std::uint64_t file_size_limit = 0;
};

class Sshd {
 public:
  explicit Sshd(SshdOptions options = {});
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // The listening server; each connection is served by a child of it.
  [[nodiscard]] pid_t pid() const { return process_->pid(); }
  [[nodiscard]] const std::string& dir() const { return dir_.path(); }
  // The folder SFTP sessions start in (owned by the test account, world-readable).
  [[nodiscard]] std::string login_dir() const { return dir_ / "login"; }
  // The server's log so far.
  [[nodiscard]] std::string log() const;
  // What its SFTP server logged so far (with SshdOptions::sftp_log).
  [[nodiscard]] std::string sftp_log() const;
  // Authentication attempts the log records ("Accepted …", "Failed …" lines).
  [[nodiscard]] int auth_attempts() const;
  // The public host key of one type, as "<type name> <base64>".
  [[nodiscard]] std::string host_key(const std::string& type) const;
  // Lets a public key (an OpenSSH ".pub" line) log in as the test account.
  void authorize(const std::string& public_key_line);
  // The processes serving the connections open now: every descendant of the listener
  // (the privileged monitor and the session process under it, per connection).
  [[nodiscard]] std::vector<pid_t> session_processes() const;
  // Stops the server, makes new host keys and starts it again on the same port.
  void renew_host_keys();

 private:
  void make_host_keys();
  void start();

  SshdOptions options_;
  testing_support::TempDir dir_;
  int port_ = 0;
  std::unique_ptr<storage_test::Process> process_;
};

// `ssh-keyscan -p <port> -t <types> 127.0.0.1`: known_hosts lines for the server.
[[nodiscard]] std::string keyscan(int port, const std::string& types = "ed25519,ecdsa,rsa");

// A temporary HOME with an empty ~/.ssh, set for the object's lifetime.
class TestHome {
 public:
  TestHome();
  [[nodiscard]] const std::string& path() const { return dir_.path(); }
  [[nodiscard]] std::string known_hosts() const { return dir_ / ".ssh/known_hosts"; }
  void write_known_hosts(const std::string& text) const;

 private:
  testing_support::TempDir dir_;
  storage_test::ScopedEnv home_;
};

// A new key pair at `path` (and `path`.pub): ssh-keygen -t type, with the passphrase
// (empty: none), in PEM form when asked (else OpenSSH's own form). Answers the .pub line.
std::string make_key(const std::string& path, const std::string& type, const std::string& passphrase = "",
                     bool pem = false);

// Makes `path` and the folders above it up to `top` readable for the test account, and
// hands `path` itself (recursively) to it.
void give_to_test_account(const std::string& path);

}  // namespace sshd_test
