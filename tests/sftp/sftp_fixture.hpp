#pragma once
// One sshd for a suite, a temporary HOME whose known_hosts the test writes, and a key
// the server accepts.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "servers/sshd.hpp"
#include "servers/sshd_target.hpp"
#include "sftp/session.hpp"

namespace sftp_test {

class SftpServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new sshd_test::Sshd();
    keys_ = new testing_support::TempDir();
    server_->authorize(sshd_test::make_key(key(), "ed25519"));
    scanned_ = new std::string(sshd_test::keyscan(server_->port()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
    delete scanned_;
    server_ = nullptr;
    keys_ = nullptr;
    scanned_ = nullptr;
  }
  // After the server's host keys changed.
  static void rescan() { *scanned_ = sshd_test::keyscan(server_->port()); }
  void SetUp() override { home = std::make_unique<sshd_test::TestHome>(); }

  static sshd_test::Sshd& server() { return *server_; }
  static std::string key() { return *keys_ / "id_ed25519"; }
  static testing_support::TempDir& keys() { return *keys_; }
  // known_hosts lines from ssh-keyscan, every host key type the server has.
  static const std::string& scanned() { return *scanned_; }

  // A target that the server accepts once known_hosts records it.
  static sftp::Target target() { return sshd_test::loopback_target(*server_, key()); }
  sftp::Shared connected() {
    home->write_known_hosts(scanned());
    auto s = sftp::connect(target());
    EXPECT_TRUE(s.has_value()) << s.error();
    return s ? *s : nullptr;
  }

  std::unique_ptr<sshd_test::TestHome> home;

 private:
  static inline sshd_test::Sshd* server_ = nullptr;
  static inline testing_support::TempDir* keys_ = nullptr;
  static inline std::string* scanned_ = nullptr;
};

}  // namespace sftp_test
