#pragma once
// Real servers for the storage suites: started on loopback with their own configuration
// in a temporary folder, stopped by process id.
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace storage_test {

// A child process with its output in a log file; ended (TERM, then KILL) and reaped
// when the object goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& log_path,
          const std::map<std::string, std::string>& extra_env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool running();

 private:
  pid_t pid_ = -1;
};

// Every process below `pid` (children, their children, ...), read from /proc.
[[nodiscard]] std::vector<pid_t> descendants(pid_t pid);

// A port that was free on 127.0.0.1 a moment ago.
[[nodiscard]] int free_port();
// Waits until something accepts connections on 127.0.0.1:port (or the process died);
// a server gets a minute to come up on a loaded machine.
// ARGV to run at the lowest real-time priority where the suite may (root, or a granted
// limit), else ARGV itself. For servers that give each connection a session of its own
// (sshd, vsftpd): where the kernel groups tasks by session, a brand-new session's
// processes were held back for seconds on a loaded two-core machine while older
// sessions' tasks ran, past the clients' bounds. A test server's work is short and paced
// by its client, so at that priority it runs at once without taking the cores over.
[[nodiscard]] std::vector<std::string> at_realtime_priority(std::vector<std::string> argv);
[[nodiscard]] bool wait_for_port(int port, Process& process, int seconds = 60);
// Waits until a server wrote its chosen port into a file.
[[nodiscard]] int wait_for_port_file(const std::string& path, Process& process, int seconds = 60);

[[nodiscard]] std::string source_dir();
[[nodiscard]] std::string read_text(const std::string& path);

// A test CA and a server certificate for 127.0.0.1 signed by it, made with openssl.
struct TestCa {
  std::string ca_cert, server_cert, server_key;
};
[[nodiscard]] TestCa make_test_ca(const std::string& dir, const std::string& name);

// An FTP server on 127.0.0.1 for one suite.
struct FtpServer {
  enum class Kind { vsftpd, pyftpdlib } kind;
  std::string root;    // on disk: a folder the sessions may write in
  std::string prefix;  // that folder as the sessions see it, relative to their login folder ("" or ending in "/")
  std::string log;     // the server's own log of the commands it received
  std::string user, password;
  int port = 0;
  std::unique_ptr<Process> process;
};

// vsftpd, anonymous sessions only, chrooted into a fresh folder; the folder they may
// write in is its "pub/", which belongs to the server's anonymous account (vsftpd refuses
// a session root that account could write to). With `ca` the server requires
// explicit TLS for the login and for every data connection, with TLS session reuse on the
// data channel (its default); without `ca` it speaks plain FTP only. Needs root.
[[nodiscard]] std::unique_ptr<FtpServer> start_vsftpd(const std::string& dir, const std::string& name,
                                                      const TestCa* ca);
// Gives a tree made by the test to vsftpd's anonymous account, so sessions may change it.
void give_to_ftp_account(const std::string& path);

// pyftpdlib with explicit TLS required on both channels and MLSD (tests/servers/ftp_server.py),
// with the script's further options.
[[nodiscard]] std::unique_ptr<FtpServer> start_pyftpdlib(const std::string& dir, const std::string& name,
                                                         const TestCa& ca,
                                                         const std::vector<std::string>& options = {});

// The command lines a server received, in order.
[[nodiscard]] std::vector<std::string> received_commands(const FtpServer& server);

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace storage_test
