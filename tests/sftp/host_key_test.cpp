// The host-key check against a real server: which known_hosts contents accept it, and
// that a refusal sends nothing secret (the server logs no authentication attempt).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>
#include <string>

#include "sftp/verifier.hpp"
#include "sftp_fixture.hpp"

namespace sftp_test {
namespace {

using testing_support::read_file;
using testing_support::run_capture;
using testing_support::write_file;

class HostKey;
struct Row {
  const char* what;
  bool accepted;
  // The known_hosts text; nullopt leaves the file out.
  std::function<std::optional<std::string>(HostKey&)> text;
  const char* host = "127.0.0.1";
  // A refusal for a line of ~/.ssh/known_hosts that names the host with a key that cannot
  // be read gives that line's number; 0: the rejection message.
  int unreadable_line = 0;
};

class HostKey : public SftpServer {
 protected:
  [[nodiscard]] static std::string name() { return "[127.0.0.1]:" + std::to_string(server().port()); }
  [[nodiscard]] static std::string line(const std::string& host_field, const std::string& key) {
    return host_field + " " + key + "\n";
  }
  // The refusal, of kind unknown_host: comparing with it checks the kind as well.
  [[nodiscard]] static base::Error rejection(const std::string& host = "127.0.0.1") {
    return sftp::host_key_rejection(host, static_cast<std::uint16_t>(server().port()));
  }
  // An Ed25519 key the server does not have.
  static const std::string& stranger() {
    static const std::string k = [] {
      const std::string pub = sshd_test::make_key(keys() / "stranger", "ed25519");
      return pub.substr(0, pub.find(' ', pub.find(' ') + 1));
    }();
    return k;
  }
  // A connection attempt; answers the error, or an empty one when it got through.
  base::Error attempt(sftp::Target t) {
    auto s = sftp::connect(std::move(t));
    return s ? base::Error() : s.error();
  }

 public:
  // The known_hosts text with its hosts hashed, as ssh-keygen -H writes it.
  std::string hashed(const std::string& text) {
    home->write_known_hosts(text);
    int status = 0;
    run_capture("ssh-keygen -q -H -f " + home->known_hosts() + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    return read_file(home->known_hosts());
  }

 protected:
  void run_rows(const std::vector<Row>& rows, bool trust_new_host) {
    testing_support::TempDir own;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      home.reset();  // restores HOME before the next one sets it
      home = std::make_unique<sshd_test::TestHome>();
      const auto text = row.text(*this);
      if (text) home->write_known_hosts(*text);
      const int before = server().auth_attempts();
      sftp::Target t = target();
      t.host = row.host;
      t.trust_new_host = trust_new_host;
      t.own_known_hosts = own / "known_hosts";
      const base::Error got = attempt(t);
      if (row.accepted) {
        EXPECT_EQ(got, "");
      } else {
        EXPECT_EQ(got, row.unreadable_line == 0
                           ? rejection(row.host)
                           : base::Error(home->known_hosts() + ": line " + std::to_string(row.unreadable_line) +
                                         " records " + name() + " with a key that cannot be read"));
        EXPECT_EQ(server().auth_attempts(), before) << server().log();
        EXPECT_NE(::access(t.own_known_hosts.c_str(), F_OK), 0) << "recorded a refused key";
      }
    }
  }
};

TEST_F(HostKey, KnownHostsDecidesWithTheFlagOff) {
  const std::string ed = server().host_key("ed25519");
  const std::string ec = server().host_key("ecdsa");
  const std::string rsa = server().host_key("rsa");
  const std::vector<Row> rows = {
      {"every key from ssh-keyscan", true, [](HostKey&) { return scanned(); }},
      {"the Ed25519 line alone", true, [&](HostKey&) { return line(name(), ed); }},
      {"hashed entries", true, [](HostKey& h) { return h.hashed(scanned()); }},
      {"one of several patterns", true, [&](HostKey&) { return line("nas,bad|x," + name(), ed); }},
      {"a name for localhost", true,
       [&](HostKey&) { return line("[localhost]:" + std::to_string(server().port()), ed); }, "localhost"},
      {"no known_hosts file", false, [](HostKey&) { return std::nullopt; }},
      {"recorded without the port", false, [&](HostKey&) { return line("127.0.0.1", ed); }},
      {"other letter case", false, [&](HostKey&) { return line("[LOCALHOST]:" + std::to_string(server().port()), ed); },
       "localhost"},
      {"ECDSA only while the server offers Ed25519", false, [&](HostKey&) { return line(name(), ec); }},
      {"RSA only", false, [&](HostKey&) { return line(name(), rsa); }},
      {"another Ed25519 key", false, [&](HostKey&) { return line(name(), stranger()); }},
      {"current, then old line of one type", false,
       [&](HostKey&) { return line(name(), ed) + line(name(), stranger()); }},
      {"old, then current line of one type", false,
       [&](HostKey&) { return line(name(), stranger()) + line(name(), ed); }},
      {"a bad base64 line beside the right one", false,
       [&](HostKey&) { return line(name(), "ssh-ed25519 AAAA!!notbase64") + line(name(), ed); }, "127.0.0.1", 1},
      {"a key field that decodes but is no key", false,
       [&](HostKey&) { return line(name(), ed) + line(name(), "ssh-ed25519 AAAA"); }, "127.0.0.1", 2},
      {"@revoked with the server's key", false,
       [&](HostKey&) { return line(name(), ed) + "@revoked " + line(name(), ed); }},
      {"a comment that would match", false, [&](HostKey&) { return "#" + line(name(), ed); }},
      {"bytes that are no text beside the right line", true,
       [&](HostKey&) { return "\xff\xfe garbage\n" + line(name(), ed) + "# \xff\xfe\n"; }},
  };
  run_rows(rows, false);
}

TEST_F(HostKey, TheFlagAdmitsNoChangedRevokedOrUnreadableKey) {
  const std::string ed = server().host_key("ed25519");
  const std::string ec = server().host_key("ecdsa");
  const std::vector<Row> rows = {
      {"the recorded key", true, [&](HostKey&) { return line(name(), ed); }},
      {"another Ed25519 key", false, [&](HostKey&) { return line(name(), stranger()); }},
      {"ECDSA only: ~/.ssh/known_hosts names the host", false, [&](HostKey&) { return line(name(), ec); }},
      {"@revoked with the server's key", false, [&](HostKey&) { return "@revoked " + line(name(), ed); }},
      {"a bad base64 line", false, [&](HostKey&) { return line(name(), "ssh-ed25519 AAAA!!"); }, "127.0.0.1", 1},
      // A line naming no host says nothing: the key is recorded on first use.
      {"only bytes that are no text", true, [&](HostKey&) { return std::string("\xff\n"); }},
  };
  run_rows(rows, true);
}

// Whatever sits at ~/.ssh/known_hosts is not waited on: the attempt is refused at once
// with the file's own reason, before anything secret is sent.
TEST_F(HostKey, AKnownHostsThatIsNoFileIsRefusedWithItsReason) {
  ASSERT_EQ(::mkfifo(home->known_hosts().c_str(), 0600), 0);
  const int before = server().auth_attempts();
  sftp::Target t = target();
  t.trust_new_host = true;
  auto done = std::async(std::launch::async, [&] { return attempt(t); });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "the connection attempt waited on the FIFO\n");
    std::_Exit(1);
  }
  EXPECT_EQ(done.get(), home->known_hosts() + ": not a regular file");
  EXPECT_EQ(server().auth_attempts(), before);
}

TEST_F(HostKey, WithoutAnyHomeEveryServerIsRefused) {
  // HOME unset and an account the user database does not know: run in a child that
  // takes such a uid, so this process keeps its own.
  const base::Error expected = rejection();
  const sftp::Target t = target();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("HOME");
    if (setgid(54321) != 0 || setuid(54321) != 0) _exit(2);
    auto s = sftp::connect(t);
    if (s || s.error() != expected) std::fprintf(stderr, "child got: %s\n", s ? "a session" : s.error().text.c_str());
    _exit(!s && s.error() == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HostKey, FirstUseRecordsTheKeyInTheProgramsOwnFileOnly) {
  testing_support::TempDir config;
  sftp::Target t = target();
  t.trust_new_host = true;
  t.own_known_hosts = config / "known_hosts";
  ASSERT_EQ(attempt(t), "");
  struct stat st {};
  ASSERT_EQ(::stat(t.own_known_hosts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string own = read_file(t.own_known_hosts);
  EXPECT_EQ(own, name() + " " + server().host_key("ed25519") + "\n");
  EXPECT_NE(::access(home->known_hosts().c_str(), F_OK), 0) << "~/.ssh/known_hosts was written";
  // The recorded key is honoured again, and nothing more is added.
  ASSERT_EQ(attempt(t), "");
  EXPECT_EQ(read_file(t.own_known_hosts), own);
  // The flag off ignores the program's own file.
  sftp::Target off = t;
  off.trust_new_host = false;
  EXPECT_EQ(attempt(off), rejection());

  // A server with new keys at the same address is refused…
  server().renew_host_keys();
  EXPECT_EQ(attempt(t), rejection());
  EXPECT_EQ(read_file(t.own_known_hosts), own);
  // …until the user records its key in ~/.ssh/known_hosts, which decides first.
  rescan();
  home->write_known_hosts(scanned());
  EXPECT_EQ(attempt(t), "");
  EXPECT_EQ(attempt(off), "");
}

}  // namespace
}  // namespace sftp_test
