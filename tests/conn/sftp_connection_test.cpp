// The connection test over a real sshd: the start folder's entry count, its failures,
// and a cached session that went stale when the server restarted.
#include <signal.h>

#include <filesystem>

#include "conn/build_backend.hpp"
#include "conn_fixture.hpp"
#include "servers/sshd.hpp"
#include "sftp/sftp_place.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

class SftpConnectionTest : public testing_support::ConnCommands {
 protected:
  static void SetUpTestSuite() {
    server_ = new sshd_test::Sshd();
    keys_ = new testing_support::TempDir();
    server_->authorize(sshd_test::make_key(key(), "ed25519"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
    server_ = nullptr;
    keys_ = nullptr;
  }
  void SetUp() override { home.write_known_hosts(sshd_test::keyscan(server_->port())); }

  static std::string key() { return *keys_ / "id_ed25519"; }
  static sshd_test::Sshd& server() { return *server_; }

  json sftp_record(const std::string& id, const std::string& root) {
    json r = record(id, id, "sftp");
    r["host"] = "127.0.0.1";
    r["port"] = server().port();
    r["user"] = sshd_test::kTestUser;
    r["key_path"] = key();
    r["root"] = root;
    return r;
  }
  std::string test(const std::string& id) {
    const std::string r = call("test_connection", {{"id", id}});
    return r.starts_with("error: ") ? r : json::parse(r).get<std::string>();
  }
  // Ends the server's per-connection processes, as a server restart does, so that open
  // sessions go stale.
  static void drop_sessions() {
    for (const pid_t p : server().session_processes()) ::kill(p, SIGTERM);
  }
  // The login folder's entries as the file system counts them.
  static std::size_t entries_in(const std::string& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
  }

  sshd_test::TestHome home;

 private:
  static inline sshd_test::Sshd* server_ = nullptr;
  static inline testing_support::TempDir* keys_ = nullptr;
};

TEST_F(SftpConnectionTest, CountsTheStartFolder) {
  const std::string login = server().login_dir();
  testing_support::write_file(login + "/x/one.txt", "1");
  testing_support::write_file(login + "/x/two.txt", "2");
  std::filesystem::create_directories(login + "/x/sub");
  std::filesystem::create_directories(login + "/empty");
  testing_support::write_file(login + "/one/only.txt", "1");
  sshd_test::give_to_test_account(login + "/x");
  sshd_test::give_to_test_account(login + "/empty");
  sshd_test::give_to_test_account(login + "/one");
  const std::size_t at_login = entries_in(login);
  const std::string login_count = std::to_string(at_login) + (at_login == 1 ? " entry" : " entries");

  const struct {
    std::string root;
    std::string want;
  } rows[] = {
      {"", "Connected. " + login_count + " at the login folder."},
      {"/", "Connected. " + login_count + " at the login folder."},
      {login + "/x/", "Connected. 3 entries at " + login + "/x."},
      {login + "/empty", "Connected. 0 entries at " + login + "/empty."},
      {login + "/one", "Connected. 1 entry at " + login + "/one."},
      {"x", "Connected. 3 entries at x."},
      {login + "/m", "error: " + login + "/m: No such file"},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "s" + std::to_string(++n);
    ASSERT_EQ(save(sftp_record(id, row.root)), id);
    EXPECT_EQ(test(id), row.want) << "root " << row.root;
  }
  EXPECT_TRUE(reg->cached("s1").has_value());
}

// A cached session whose server went away fails the command that finds it dead; the
// next one connects anew instead of reusing it.
TEST_F(SftpConnectionTest, ADeadSessionFailsOnceAndTheNextTestReconnects) {
  ASSERT_EQ(save(sftp_record("live", "")), "live");
  ASSERT_TRUE(test("live").starts_with("Connected. ")) << test("live");
  const auto stale = conn::sftp_session(*reg->cached("live")->place);

  drop_sessions();
  server().renew_host_keys();
  home.write_known_hosts(sshd_test::keyscan(server().port()));
  const std::string first = test("live");
  // The link is what failed, so the message names it, not the folder "." it listed.
  const std::string link = "error: 127.0.0.1:" + std::to_string(server().port()) + ": ";
  ASSERT_TRUE(first.starts_with(link)) << first;
  EXPECT_EQ(first.find(".: "), std::string::npos) << first;
  EXPECT_TRUE(stale->broken());
  EXPECT_TRUE(test("live").starts_with("Connected. ")) << test("live");
  EXPECT_NE(conn::sftp_session(*reg->cached("live")->place), stale);
}

// A listing whose link dropped names the link, whichever folder it was reading: the
// connection's root (requested as ".") or a folder below it.
TEST_F(SftpConnectionTest, AListingOverADroppedLinkNamesHostAndPort) {
  const std::string login = server().login_dir();
  testing_support::write_file(login + "/below/f.txt", "f");
  sshd_test::give_to_test_account(login + "/below");
  const std::string link = "error: 127.0.0.1:" + std::to_string(server().port()) + ": ";
  const struct { std::string id, path; } rows[] = {{"root", "ovk://root/"}, {"deep", "ovk://deep/below"}};
  for (const auto& row : rows) {
    ASSERT_EQ(save(sftp_record(row.id, "")), row.id);
    const std::string listed = call("list_dir", {{"path", row.path}});
    ASSERT_FALSE(listed.starts_with("error: ")) << row.path << ": " << listed;
    drop_sessions();
    ASSERT_TRUE(testing_support::run_until([] { return server().session_processes().empty(); }))
        << server().session_processes().size() << " session processes still run";
    const std::string dropped = call("list_dir", {{"path", row.path}});
    EXPECT_TRUE(dropped.starts_with(link)) << row.path << ": " << dropped;
    EXPECT_EQ(dropped.find(".: "), std::string::npos) << dropped;
    EXPECT_EQ(dropped.find("below: "), std::string::npos) << dropped;
  }
}

TEST_F(SftpConnectionTest, ConnectionFailuresComeBackUnchanged) {
  json wrong = sftp_record("refused", "");
  wrong["port"] = server().port();
  home.write_known_hosts("");
  ASSERT_EQ(save(wrong), "refused");
  EXPECT_TRUE(test("refused").starts_with("error: UNKNOWN_HOST")) << test("refused");
  EXPECT_FALSE(reg->cached("refused").has_value());
}

}  // namespace
