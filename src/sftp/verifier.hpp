#pragma once
// The host-key decision for one connection attempt, made once, during the handshake and
// before anything secret is sent. ~/.ssh/known_hosts (HOME, else the account's home in
// the user database) is read at every check and never written.
//
// trust_new_host off: only a line of ~/.ssh/known_hosts that records exactly this key
// for the lookup name accepts.
// trust_new_host on: ~/.ssh/known_hosts decides first whenever it names the host (a
// match accepts, anything else refuses). A host it does not name goes to the program's
// own known_hosts: a match accepts, another key for the name refuses, and a host with
// no line at all has its key recorded there (0600, OpenSSH format) and is accepted.
#include <cstdint>
#include <string>

#include "sftp/known_hosts.hpp"

namespace sftp {

class Verifier {
 public:
  Verifier(std::string host, std::uint16_t port, bool trust_new_host, std::string own_known_hosts)
      : host_(std::move(host)), port_(port), trust_new_host_(trust_new_host), own_(std::move(own_known_hosts)) {}

  [[nodiscard]] bool check_host_key(const KeyBlob& key) const;

 private:
  [[nodiscard]] bool trust_on_first_use(const std::string& name, const KeyBlob& key) const;

  std::string host_;
  std::uint16_t port_;
  bool trust_new_host_;
  std::string own_;
};

// The message every refusal gives, whatever its cause.
[[nodiscard]] std::string host_key_rejection(std::string_view host, std::uint16_t port);

}  // namespace sftp
