#pragma once
// The desktop's mounting of network shares (the session's virtual file system daemons).
// A share is named by its location, an smb://, nfs:// or afp:// address that never holds
// a password; the password travels only inside the mount request, in this process.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace platform {

// A share the session has mounted, with the local folder it is reachable at.
struct MountedShare {
  std::string location;  // its address, such as smb://user@host/share/
  std::string path;      // local folder of the share's root
};

// How a mount request failed.
struct MountFailure {
  enum class Kind {
    failed,         // the daemon's or the server's refusal; `message` holds its text
    timed_out,      // no answer within the limit; the request was cancelled
    refused_login,  // the server asked for credentials again after they were given
    no_local_path,  // mounted, but no local folder reaches it (no FUSE bridge)
  };
  Kind kind = Kind::failed;
  std::string message;
};

// What the mount answers when the server asks who is connecting.
struct Login {
  std::string user;      // empty: the daemon's default user, or anonymous when allowed
  std::string password;  // empty: none
};

class Mounts {
 public:
  virtual ~Mounts() = default;

  // The address schemes the session's virtual file system can mount ("smb", "afp", ...).
  [[nodiscard]] virtual std::vector<std::string> supported_schemes() = 0;

  // The local folder of `location` when its share is mounted already; empty otherwise.
  // Asks only the local daemons, never the server.
  [[nodiscard]] virtual std::string mounted_path(const std::string& location) = 0;

  // Every mounted share that has a local folder, whoever mounted it and as which user.
  [[nodiscard]] virtual std::vector<MountedShare> mounted_shares() = 0;

  // The kernel's table of mounts, in /proc/self/mountinfo form.
  [[nodiscard]] virtual std::string kernel_mount_table() = 0;

  // Mounts the share holding `location` and answers the local folder of `location`.
  // The first request for credentials is answered with `login`; a second one is
  // refused; every question is declined; nothing is saved anywhere. Blocks the calling
  // thread for at most about `limit`.
  [[nodiscard]] virtual std::expected<std::string, MountFailure> mount(const std::string& location, const Login& login,
                                                                       std::chrono::milliseconds limit) = 0;
};

}  // namespace platform
