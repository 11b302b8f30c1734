/*
 * An exclusive non-blocking flock on the lock file picks the owner of a configuration folder,
 * which then listens on a Unix socket beside it. Later launches connect and wait for the
 * confirmation text, retrying while the owner is still starting. answer_raise_request checks the
 * peer's user before it raises the window and confirms.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/os_error.hpp"
#include "base/paths.hpp"

namespace shell {
namespace {

constexpr char kConfirm[] = "raised\n";

// A stable name for the configuration folder (FNV-1a, 64 bits, in hex).
std::string folder_key(const std::string& config_dir) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const unsigned char c : config_dir) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  // Sixteen hex digits and the NUL; zero padding gives every key the same length, so a hash of
  // 0xab prints as 00000000000000ab.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Only a set, absolute, existing directory owned by this user qualifies; anything else makes the
// caller fall back to the configuration folder.
bool is_private_folder(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the NUL, so a path of exactly its size is refused rather than cut
  // short.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

base::UniqueFd listen_at(const std::string& path) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return {};
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  ::unlink(path.c_str());  // left by an instance that ended; the lock says none runs now
  // The umask at bind time gives the socket file owner-only permissions; restoring it at once
  // leaves files the process creates later unaffected.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd.get(), 8) != 0) return {};
  return fd;
}

// Connects to the instance and waits for its confirmation. Answers false when no
// instance listens (yet).
bool ask_to_raise(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return false;
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  std::string got;
  // A peer closing early, a poll timeout or a passed deadline all answer false before the full
  // text arrives.
  while (got.size() < sizeof kConfirm - 1) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[16];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.starts_with(kConfirm);
}

}  // namespace

InstancePlaces instance_places(const std::string& config_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = is_private_folder(runtime) ? std::string(runtime) : config_dir;
  const std::string stem = base::join_path(dir, "orvane-kestrune-" + folder_key(config_dir));
  return {stem + ".lock", stem + ".sock"};
}

Result<std::variant<FirstInstance, RaisedOther>> claim_instance(const std::string& config_dir,
                                                                std::chrono::milliseconds patience) {
  const InstancePlaces at = instance_places(config_dir);
  base::UniqueFd lock(::open(at.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!lock) return base::fail(base::os_error_at(at.lock, errno));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The lock lasts as long as its descriptor is open, so moving it into FirstInstance keeps this
    // process the owner.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      FirstInstance first{std::move(lock), listen_at(at.socket)};
      return std::variant<FirstInstance, RaisedOther>(std::move(first));
    }
    if (errno == EINTR) continue;
    // Only EWOULDBLOCK means another process holds the lock; any other error fails with the lock
    // path.
    if (errno != EWOULDBLOCK) return base::fail(base::os_error_at(at.lock, errno));
    if (ask_to_raise(at.socket, deadline)) return std::variant<FirstInstance, RaisedOther>(RaisedOther{});
    // The instance may still be starting (locked, not yet listening), or be ending.
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::fail(at.socket + ": the running instance does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool answer_raise_request(int listener, void (*raise)(void*), void* data) {
  // On the non-blocking listener, accept fails when nothing is waiting, which gives the false
  // answer.
  base::UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer) return false;
  ucred cred{};
  socklen_t len = sizeof cred;
  // A peer of another user is dropped without raising, yet true still reports that a connection
  // was consumed.
  if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return true;
  raise(data);
  (void)::send(peer.get(), kConfirm, sizeof kConfirm - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return true;
}

}  // namespace shell
