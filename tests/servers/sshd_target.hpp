#pragma once
// The connection target for a test sshd on loopback, as its test user with `key_path`.
// Only for suites that link the SFTP client.
#include <cstdint>
#include <string>

#include "servers/sshd.hpp"
#include "sftp/session.hpp"

namespace sshd_test {

[[nodiscard]] inline sftp::Target loopback_target(const Sshd& server, const std::string& key_path) {
  sftp::Target t;
  t.host = "127.0.0.1";
  t.port = static_cast<std::uint16_t>(server.port());
  t.user = kTestUser;
  t.key_path = key_path;
  return t;
}

}  // namespace sshd_test
