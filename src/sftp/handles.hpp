#pragma once
// Owners of libssh handles, and the one lock of a session.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include "sftp/watchdog.hpp"

namespace sftp {

struct SshSessionFree {
  void operator()(ssh_session s) const {
    if (ssh_is_connected(s)) ssh_disconnect(s);
    ssh_free(s);
  }
};
struct SshChannelFree {
  void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
struct SftpSessionFree {
  void operator()(sftp_session s) const { sftp_free(s); }
};
struct SshKeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
struct SftpAttrsFree {
  void operator()(sftp_attributes a) const { sftp_attributes_free(a); }
};
struct SshStringFree {
  void operator()(char* p) const { ssh_string_free_char(p); }
};
struct SftpFileClose {
  void operator()(sftp_file f) const { sftp_close(f); }
};

using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionFree>;
using SshChannelPtr = std::unique_ptr<ssh_channel_struct, SshChannelFree>;
using SftpSessionPtr = std::unique_ptr<sftp_session_struct, SftpSessionFree>;
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFree>;
using SftpAttrsPtr = std::unique_ptr<sftp_attributes_struct, SftpAttrsFree>;
using FilePtr = std::unique_ptr<sftp_file_struct, SftpFileClose>;

// A pipelined reader's requests left unanswered between its calls. libssh's SFTP client
// reads one packet from the channel before it looks for a waited answer among those it
// queued, so a wait for an answer that some other wait has already queued blocks until a
// further packet comes, which may be never. So no answer is ever left for someone else
// to queue: before any request of its own, whoever holds the link's lock has every other
// reader collect what it is owed into the reader's own store (the server answers in the
// order asked, so each of those waits reads its own answer). Then the one request in
// progress is the only one unanswered, and its answer is the next packet to come.
class Owed {
 public:
  // Takes every answer owed into the reader's store, renewing `deadline` per answer.
  virtual void collect_owed(Deadline& deadline) = 0;

 protected:
  ~Owed() = default;
};

// The live link: SSH session, its channel and the SFTP client on it, torn down in
// reverse order. `mutex` guards every libssh call on any of them or on an open file.
struct Link {
  SshSessionPtr ssh;
  SshChannelPtr channel;
  SftpSessionPtr sftp;
  std::mutex mutex;
  std::string where;  // "<host>:<port>", for the time-out message
  // Set by the watchdog when a request got no answer in time; the socket is then shut.
  std::atomic<bool> timed_out{false};
  // The link cannot carry another request: it timed out, or the connection or the SFTP
  // channel is gone. Readable without the lock.
  std::atomic<bool> broken{false};
  // Where the readers' reads of the channel's stderr stream land (see the reader), and
  // what they took from the channel since they last widened its window.
  std::unique_ptr<char[]> window_scratch;
  std::uint64_t taken_since_widened = 0;
  // The readers open on the link, with the lock held.
  std::vector<Owed*> owing;

  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    {
      // Closing the channel may wait for the server; a link already broken has nothing
      // left to wait for. The watch ends before the socket is closed below.
      std::optional<Deadline> bound;
      if (ssh && ssh_get_fd(ssh.get()) != SSH_INVALID_SOCKET) bound.emplace(*this);
      sftp.reset();
      if (channel) {
        ssh_channel_close(channel.get());
        channel.reset();
      }
    }
    ssh.reset();
  }

  // The text of the last failure, with the lock held: the time-out when the watchdog cut
  // the link, the server's status when it answered one, else the SSH client's own text.
  // Marks the link broken when the failure left it unable to carry requests.
  [[nodiscard]] std::string error_text();
  [[nodiscard]] std::string timeout_text() const;
  // The last SFTP status code the server answered, 0 when the failure was not one.
  [[nodiscard]] int status_code() const;
};

// One request on a link: the link's lock, then a Deadline over the wait for its answer.
// Every reader but `self` first collects what it is owed (see Owed). A call that waits
// for several answers reports each with answered().
class Request {
 public:
  explicit Request(Link& link, const Owed* self = nullptr) : lock_(link.mutex), deadline_(link) {
    if (link.broken) return;
    for (Owed* o : link.owing) {
      if (o != self) o->collect_owed(deadline_);
    }
  }
  void answered() { deadline_.renew(); }

 private:
  std::lock_guard<std::mutex> lock_;
  Deadline deadline_;
};

}  // namespace sftp
