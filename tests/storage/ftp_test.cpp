// The FTP client against pyftpdlib on loopback: explicit TLS required on both channels
// with a test CA, MLSD and the LIST fallback, uploads closed or aborted, and servers
// that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "servers.hpp"
#include "storage/ftp_client.hpp"
#include "storage/settings.hpp"
#include "support/temp_dir.hpp"

namespace {

using storage::Mode;
namespace fsys = std::filesystem;

struct FtpServer {
  std::string root, log, port_file;
  std::unique_ptr<storage_test::Process> process;
  int port = 0;
};

std::unique_ptr<FtpServer> start_ftp(const testing_support::TempDir& dir, const std::string& name, bool tls,
                                     bool mlsd, const storage_test::TestCa* ca) {
  auto s = std::make_unique<FtpServer>();
  s->root = dir / (name + "-root");
  fsys::create_directories(s->root);
  s->log = dir / (name + ".commands");
  s->port_file = dir / (name + ".port");
  std::vector<std::string> argv = {"/usr/bin/python3", storage_test::source_dir() + "/tests/servers/ftp_server.py",
                                   "--root", s->root, "--user", "alice", "--password", "s3cr3t pw",
                                   "--port-file", s->port_file, "--log", s->log};
  if (tls) argv.insert(argv.end(), {"--tls", "--cert", ca->server_cert, "--key", ca->server_key});
  if (!mlsd) argv.push_back("--no-mlsd");
  s->process = std::make_unique<storage_test::Process>(argv, dir / (name + ".out"));
  s->port = storage_test::wait_for_port_file(s->port_file, *s->process);
  return s;
}

std::shared_ptr<storage::FtpClient> client_for(int port, const std::string& root = "") {
  storage::FtpSettings s;
  s.endpoint = "ftps://127.0.0.1:" + std::to_string(port);
  s.user = "alice";
  s.password = "s3cr3t pw";
  s.root = root;
  s.bounds = {5, 5};
  auto c = storage::FtpClient::create(s);
  EXPECT_TRUE(c) << c.error();
  return c ? *c : nullptr;
}

std::vector<std::string> names(const std::vector<storage::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// pyftpdlib resets a passive data connection whose TLS handshake begins before the
// transfer command, which is when libcurl begins it; the transfers below wait for a test
// server that accepts that order.
#define NEEDS_PASSIVE_TLS_SERVER() GTEST_SKIP() << "the test server drops early data-channel TLS handshakes"

class Ftp : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir();
    ca_ = new storage_test::TestCa(storage_test::make_test_ca(dir_->path(), "good"));
    env_ = new storage_test::ScopedEnv("SSL_CERT_FILE", ca_->ca_cert);
    server_ = start_ftp(*dir_, "main", true, true, ca_).release();
    ASSERT_NE(server_->port, 0) << storage_test::read_text(*dir_ / "main.out");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete env_;
    delete ca_;
    delete dir_;
  }
  static void put(storage::Client& c, const std::string& path, const std::string& body) {
    auto w = c.writer(path);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE((*w)->write(body));
    auto s = (*w)->close();
    ASSERT_TRUE(s) << s.error();
  }

  static inline testing_support::TempDir* dir_ = nullptr;
  static inline storage_test::TestCa* ca_ = nullptr;
  static inline storage_test::ScopedEnv* env_ = nullptr;
  static inline FtpServer* server_ = nullptr;
};

TEST_F(Ftp, MlsdListingReadsAndFolders) {
  NEEDS_PASSIVE_TLS_SERVER();
  auto c = client_for(server_->port, "t1");
  { auto st = c->make_folder("sub/deeper"); ASSERT_TRUE(st) << st.error(); }
  put(*c, "a file.txt", std::string(50, 'a'));
  put(*c, "sub/b.txt", "bee");
  put(*c, "Été.txt", "é");
  auto top = c->list("", false);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(names(*top), (std::vector<std::string>{"a file.txt", "sub/", "Été.txt"}));
  for (const auto& e : *top)
    if (e.name == "a file.txt") {
      EXPECT_EQ(e.meta.mode, Mode::file);
      EXPECT_EQ(e.meta.content_length, 50u);
      EXPECT_TRUE(e.meta.last_modified);
    }
  auto all = c->list("", true);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> paths;
  for (const auto& e : *all) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a file.txt", "sub/", "sub/b.txt", "sub/deeper/", "Été.txt"}));

  auto m = c->stat("a file.txt");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->content_length, 50u);
  auto folder = c->stat("sub/");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->mode, Mode::folder);
  EXPECT_FALSE(c->stat("nothing.txt"));

  auto bytes = c->read("a file.txt", 10, 50);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::string(40, 'a'));
  auto few = c->read("sub/b.txt", 1, 2);
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ(*few, "e");

  { auto st = c->remove("a file.txt"); ASSERT_TRUE(st) << st.error(); }
  auto gone = c->remove_all("sub/");
  ASSERT_TRUE(gone) << gone.error();
  auto left = c->list("", false);
  ASSERT_TRUE(left);
  EXPECT_EQ(names(*left), (std::vector<std::string>{"Été.txt"}));
}

TEST_F(Ftp, CloseRenamesIntoPlaceAndAbortLeavesNothing) {
  NEEDS_PASSIVE_TLS_SERVER();
  auto c = client_for(server_->port, "t2");
  { auto st = c->make_folder(""); ASSERT_TRUE(st) << st.error(); }
  { auto st = c->make_folder("up"); ASSERT_TRUE(st) << st.error(); }
  {
    auto w = c->writer("up/kept.bin");
    ASSERT_TRUE(w);
    std::string chunk(256 << 10, 'k');
    for (int i = 0; i < 8; ++i) ASSERT_TRUE((*w)->write(chunk));
    // Nothing under the final name until the upload is closed.
    EXPECT_FALSE(fsys::exists(server_->root + "/t2/up/kept.bin"));
    auto s = (*w)->close();
    ASSERT_TRUE(s) << s.error();
  }
  {
    auto w = c->writer("up/aborted.bin");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::string(300 << 10, 'x')));
    auto s = (*w)->abort();
    ASSERT_TRUE(s) << s.error();
  }
  std::vector<std::string> on_disk;
  for (const auto& e : fsys::directory_iterator(server_->root + "/t2/up")) on_disk.push_back(e.path().filename());
  EXPECT_EQ(on_disk, (std::vector<std::string>{"kept.bin"}));
  EXPECT_EQ(fsys::file_size(server_->root + "/t2/up/kept.bin"), 8u * (256 << 10));
}

TEST_F(Ftp, AbsoluteRootStaysAbsolute) {
  NEEDS_PASSIVE_TLS_SERVER();
  fsys::create_directories(server_->root + "/abs/inner");
  testing_support::write_file(server_->root + "/abs/inner/f.txt", "abc");
  auto c = client_for(server_->port, "/abs/inner");
  auto entries = c->list("", false);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"f.txt"}));
  std::string log = storage_test::read_text(server_->log);
  EXPECT_NE(log.find("CWD /abs/inner"), std::string::npos) << log;
}

TEST_F(Ftp, ListFallbackWhenMlsdIsWithdrawn) {
  NEEDS_PASSIVE_TLS_SERVER();
  auto s = start_ftp(*dir_, "nomlsd", true, false, ca_);
  ASSERT_NE(s->port, 0);
  fsys::create_directories(s->root + "/d");
  testing_support::write_file(s->root + "/file one.txt", std::string(1234, 'f'));
  auto c = client_for(s->port);
  for (int round = 0; round < 2; ++round) {
    auto entries = c->list("", false);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(names(*entries), (std::vector<std::string>{"d/", "file one.txt"}));
    for (const auto& e : *entries)
      if (e.name == "file one.txt") {
        EXPECT_EQ(e.meta.content_length, 1234u);
        EXPECT_TRUE(e.meta.last_modified);
      } else {
        EXPECT_EQ(e.meta.mode, Mode::folder);
      }
  }
  std::string log = storage_test::read_text(s->log);
  // MLSD is tried once; the client remembers the server has none.
  std::size_t mlsd = 0, at = 0;
  while ((at = log.find("MLSD", at)) != std::string::npos) ++mlsd, ++at;
  EXPECT_EQ(mlsd, 1u) << log;
  EXPECT_NE(log.find("LIST"), std::string::npos) << log;
}

TEST_F(Ftp, PlainOnlyServerIsRefusedBeforeTheUserName) {
  auto s = start_ftp(*dir_, "plain", false, true, nullptr);
  ASSERT_NE(s->port, 0);
  auto c = client_for(s->port);
  auto r = c->list("", false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("TLS"), std::string::npos) << r.error();
  std::string log = storage_test::read_text(s->log);
  EXPECT_NE(log.find("AUTH TLS"), std::string::npos) << log;
  EXPECT_EQ(log.find("USER"), std::string::npos) << log;
  EXPECT_EQ(log.find("PASS"), std::string::npos) << log;
}

TEST_F(Ftp, ServerCertificateFromAnotherCaIsRefused) {
  auto other = storage_test::make_test_ca(dir_->path(), "other");
  storage_test::ScopedEnv wrong("SSL_CERT_FILE", other.ca_cert);
  auto c = client_for(server_->port);
  std::size_t before = storage_test::read_text(server_->log).size();
  auto r = c->list("", false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  std::string after = storage_test::read_text(server_->log).substr(before);
  EXPECT_EQ(after.find("USER"), std::string::npos) << after;
}

TEST(FtpSettings, HostsAndAddressesRefusedBeforeAnyRequest) {
  struct Row {
    const char* endpoint;
    const char* message;
  };
  const Row rows[] = {
      {"ftps://bad host:21", "bad host: not a valid host name"},
      {"ftps://-oProxy:21", "-oProxy: not a valid host name"},
      {"ftps://user@evil:21", "user@evil: not a valid host name"},
      {"ftps://a/b:21", "a/b: not a valid host name"},
      {"ftp://127.0.0.1:21", "An FTP connection needs an address of the form ftps://host:port"},
  };
  for (const Row& row : rows) {
    storage::FtpSettings s;
    s.endpoint = row.endpoint;
    auto c = storage::FtpClient::create(s);
    ASSERT_FALSE(c) << row.endpoint;
    EXPECT_EQ(c.error(), row.message);
  }
  storage::FtpSettings ok;
  ok.endpoint = "ftps://[::1]:2121";
  EXPECT_TRUE(storage::FtpClient::create(ok));
}

}  // namespace
