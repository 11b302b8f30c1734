#pragma once
// Bounds blocking libssh calls. libssh's own time-out covers connecting, key exchange and
// login only: once a session is up, a request whose answer never comes blocks for ever,
// and with it every command waiting for the session's lock. While a Deadline lives, one
// watchdog thread for the whole process watches it; when it passes without renew(), the
// thread shuts the session's socket down, which makes the blocked read return an error,
// and sets the link's timed_out flag so that the failure is reported as a time-out.
#include <chrono>

#include <libssh/libssh.h>

namespace sftp {

struct Link;

// Each step of the handshake and login, and each request on a live session.
inline constexpr int kTimeoutSeconds = 10;

class Deadline {
 public:
  // Starts the watch over `link`'s socket: kTimeoutSeconds from now. Made with the link's
  // lock held, and the link must outlive the Deadline (both live within one call).
  explicit Deadline(Link& link);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // An answer came: the silence is counted again from now.
  void renew();

  struct Entry {
    Link* link;
    socket_t fd;
    std::chrono::steady_clock::time_point due;
  };

 private:
  Entry entry_;
};

}  // namespace sftp
