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
//
// Both files are read like the program's other stored files: only a regular file, never
// waited on (a FIFO or a device at the name is refused at once), at most 16 MiB.
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "sftp/known_hosts.hpp"

namespace sftp {

class Verifier {
 public:
  Verifier(std::string host, std::uint16_t port, bool trust_new_host, std::string own_known_hosts)
      : host_(std::move(host)), port_(port), trust_new_host_(trust_new_host), own_(std::move(own_known_hosts)) {}

  // Accepts the key, or refuses it with one message: host_key_rejection, or, when a file
  // cannot be read, that file's own reason ("<file>: not a regular file", "<file>: too
  // large", "<file>: <os error>", "<file>: line <n> records <name> with a key that
  // cannot be read").
  [[nodiscard]] base::Status check_host_key(const KeyBlob& key) const;

  // The most a known_hosts file may hold.
  static constexpr std::uint64_t kMaxFileBytes = 16ULL << 20;

 private:
  [[nodiscard]] base::Status trust_on_first_use(const std::string& name, const KeyBlob& key) const;
  [[nodiscard]] base::Error rejection() const;

  std::string host_;
  std::uint16_t port_;
  bool trust_new_host_;
  std::string own_;
};

// The failure every refusal gives, whatever its cause: kind unknown_host, the text from
// the host on (the command layer writes the code word before it).
[[nodiscard]] base::Error host_key_rejection(std::string_view host, std::uint16_t port);

}  // namespace sftp
