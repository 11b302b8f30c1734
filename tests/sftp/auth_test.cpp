// Authentication: exactly one method, the key read without prompting, and the messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "sftp_fixture.hpp"

namespace sftp_test {
namespace {

// The exact text the client gives when the server turns down a key; several tests compare the
// error to it verbatim.
constexpr const char* kKeyRefused = "Key authentication failed. Check the key path and passphrase.";
constexpr const char* kPasswordRefused = "Authentication failed. Check the username and password.";

// Before each test, known_hosts is filled with the server's scanned host keys, so host checking
// succeeds and only authentication decides the outcome.
class Auth : public SftpServer {
 protected:
  void SetUp() override {
    SftpServer::SetUp();
    home->write_known_hosts(scanned());
  }
  // Gives an empty string when the connection succeeds and the client's error text otherwise, so
  // an expectation of "" means success.
  std::string attempt(const sftp::Target& t) {
    auto s = sftp::connect(t);
    return s ? std::string() : s.error();
  }
  // Password attempts in the server's log ("Accepted password", "Failed password").
  static int password_attempts() {
    const std::string log = server().log();
    int n = 0;
    for (std::size_t at = 0; (at = log.find(" password for ", at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

TEST_F(Auth, KeyFilesOfEachFormWithAndWithoutPassphrase) {
  struct KeyRow {
    const char* type;
    const char* passphrase;
    bool pem;
  };
  // Covers each key type in OpenSSH and PEM form, with and without a passphrase; passphrases with
  // a space check that the secret is passed whole.
  const KeyRow rows[] = {
      {"ed25519", "", false}, {"ed25519", "pass phrase", false}, {"ecdsa", "pem pass", true},
      {"rsa", "", false},     {"rsa", "rsa pass", true},         {"ecdsa", "", true},
  };
  int n = 0;
  for (const KeyRow& row : rows) {
    // Each row writes its own file, k0 to k5. authorize appends, so the keys of earlier rows stay
    // authorized.
    const std::string path = keys() / ("k" + std::to_string(n++));
    SCOPED_TRACE(std::string(row.type) + (row.pem ? " PEM" : " OpenSSH") + " '" + row.passphrase + "'");
    server().authorize(sshd_test::make_key(path, row.type, row.passphrase, row.pem));
    sftp::Target t = target();
    t.key_path = path;
    t.secret = row.passphrase;
    EXPECT_EQ(attempt(t), "");
    // Only an encrypted key has a passphrase that can be wrong or missing.
    if (*row.passphrase == '\0') continue;
    // A wrong or missing passphrase fails in the key reader: nothing is sent, nobody is
    // asked on the terminal.
    for (const char* wrong : {"", "wrong"}) {
      // If the count is unchanged afterwards, no "Accepted" or "Failed" line was logged, so the
      // bad passphrase never reached the server.
      const int before = server().auth_attempts();
      t.secret = wrong;
      EXPECT_EQ(attempt(t), path + ": not a private key, or a wrong passphrase") << wrong;
      EXPECT_EQ(server().auth_attempts(), before);
    }
  }
}

// The same "~/k" is tried three times: missing, not a key, then a real key. Each message names the
// path with "~" expanded to the temporary HOME.
TEST_F(Auth, KeyPathMessagesNameTheExpandedPath) {
  sftp::Target t = target();
  t.key_path = "~/k";
  EXPECT_EQ(attempt(t), home->path() + "/k: No such file or directory (os error 2)");
  testing_support::write_file(home->path() + "/k", "not a key\n");
  EXPECT_EQ(attempt(t), home->path() + "/k: not a private key, or a wrong passphrase");
  // A key in the home folder is found through "~/".
  testing_support::write_file(home->path() + "/k", testing_support::read_file(key()));
  ::chmod((home->path() + "/k").c_str(), 0600);
  EXPECT_EQ(attempt(t), "");
}

// The key is not in authorized_keys while the secret holds the right password. An unchanged
// password count shows the client never fell back to the password.
TEST_F(Auth, ARefusedKeyIsNeverFollowedByThePassword) {
  const std::string other = keys() / "unauthorised";
  static_cast<void>(sshd_test::make_key(other, "ed25519"));
  sftp::Target t = target();
  t.key_path = other;
  t.secret = sshd_test::kTestPassword;
  const int before = password_attempts();
  EXPECT_EQ(attempt(t), kKeyRefused);
  EXPECT_EQ(password_attempts(), before) << server().log();
}

TEST_F(Auth, PasswordsRightWrongAndEmpty) {
  sftp::Target t = target();
  // Without a key path the secret is sent as a password.
  t.key_path.clear();
  t.secret = sshd_test::kTestPassword;
  EXPECT_EQ(attempt(t), "");
  for (const char* wrong : {"wrong", ""}) {
    t.secret = wrong;
    EXPECT_EQ(attempt(t), kPasswordRefused) << wrong;
  }
  t.secret = sshd_test::kTestPassword;
  // An unknown user gets the same message as a wrong password.
  t.user = "nobody-here";
  EXPECT_EQ(attempt(t), kPasswordRefused);
}

TEST_F(Auth, HostsThatCouldChangeTheAddressAreRefusedBeforeConnecting) {
  // The candidates are an option-like string, an embedded user, an empty string, a space and a
  // path suffix. Each is refused with its own text before any connection is made.
  for (const char* host : {"-oProxyCommand=touch", "ovk-sftp-test@127.0.0.1", "", "a b", "127.0.0.1/x"}) {
    sftp::Target t = target();
    t.host = host;
    EXPECT_EQ(attempt(t), std::string(host) + ": not a valid host name");
  }
}

TEST(AuthNetwork, UnresolvableHostAndPortZero) {
  sshd_test::TestHome home;
  sftp::Target t;
  t.host = "nohost.invalid";
  t.port = 0;
  t.user = "u";
  const auto got = sftp::connect(t);
  ASSERT_FALSE(got);
  // Port 0 appears as 22 in the message, and something must follow the "host:port: " prefix.
  EXPECT_TRUE(got.error().text.starts_with("nohost.invalid:22: ")) << got.error();
  EXPECT_GT(got.error().text.size(), std::string("nohost.invalid:22: ").size());
}

TEST(AuthNetwork, ASilentListenerFailsWithinBoundedTime) {
  sshd_test::TestHome home;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 lets the kernel pick a free port, which getsockname reads back. The socket
  // accepts connections but never sends anything.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  sftp::Target t;
  t.host = "127.0.0.1";
  t.port = ntohs(addr.sin_port);
  const auto started = std::chrono::steady_clock::now();
  const auto got = sftp::connect(t);
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(fd);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with("127.0.0.1:" + std::to_string(t.port) + ": ")) << got.error();
  // The client has to give up on a server that never answers within this bound.
  EXPECT_LT(took, std::chrono::seconds(15));
}

// Servers set up to refuse what the session needs.
TEST(AuthServers, PartialSuccessAndAMissingSubsystemAreRefusals) {
  testing_support::TempDir keys;
  const std::string k = keys / "id";
  const std::string pub = sshd_test::make_key(k, "ed25519");
  struct ServerRow {
    const char* what;
    sshd_test::SshdOptions options;
    bool with_key;
    const char* expected;  // empty: any text that names neither host nor port
  };
  // This server requires a password after the key, so the key alone gets only partial success,
  // which must be reported as a key refusal.
  sshd_test::SshdOptions two_methods;
  two_methods.extra_config = {"AuthenticationMethods publickey,password"};
  sshd_test::SshdOptions no_sftp;
  no_sftp.sftp_subsystem = false;
  const ServerRow rows[] = {
      {"publickey then password required", two_methods, true, kKeyRefused},
      {"no sftp subsystem", no_sftp, true, ""},
  };
  for (const ServerRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets its own server and HOME, with known_hosts scanned from that server's port.
    sshd_test::Sshd server(row.options);
    server.authorize(pub);
    sshd_test::TestHome home;
    home.write_known_hosts(sshd_test::keyscan(server.port()));
    const auto got = sftp::connect(sshd_test::loopback_target(server, k));
    ASSERT_FALSE(got);
    // Without an expected text, any non-empty error passes as long as it does not name the
    // address.
    if (*row.expected != '\0') {
      EXPECT_EQ(got.error(), row.expected);
    } else {
      EXPECT_FALSE(got.error().text.empty());
      EXPECT_EQ(got.error().text.find("127.0.0.1"), std::string::npos) << got.error();
    }
  }
}

}  // namespace
}  // namespace sftp_test
