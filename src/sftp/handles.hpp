#pragma once
// Owners of libssh handles, and the one lock of a session.
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <memory>
#include <mutex>
#include <string>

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

using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionFree>;
using SshChannelPtr = std::unique_ptr<ssh_channel_struct, SshChannelFree>;
using SftpSessionPtr = std::unique_ptr<sftp_session_struct, SftpSessionFree>;
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFree>;
using SftpAttrsPtr = std::unique_ptr<sftp_attributes_struct, SftpAttrsFree>;

// The live link: SSH session, its channel and the SFTP client on it, torn down in
// reverse order. `mutex` guards every libssh call on any of them or on an open file.
struct Link {
  SshSessionPtr ssh;
  SshChannelPtr channel;
  SftpSessionPtr sftp;
  std::mutex mutex;

  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    sftp.reset();
    if (channel) {
      ssh_channel_close(channel.get());
      channel.reset();
    }
    ssh.reset();
  }

  // The text of the last failure, with the lock held: the server's status when it
  // answered one, else the SSH client's own text.
  [[nodiscard]] std::string error_text() const;
  // The last SFTP status code the server answered, 0 when the failure was not one.
  [[nodiscard]] int status_code() const;
};

}  // namespace sftp
