#include "sftp/verifier.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/atomic_file.hpp"

namespace sftp {
namespace {

// HOME, else the account's home directory; none when neither is known.
std::optional<std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr) {
    if (*h == '\0') return std::nullopt;
    return std::string(h);
  }
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buf(16384, '\0');
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (pw.pw_dir == nullptr || *pw.pw_dir == '\0') return std::nullopt;
  return std::string(pw.pw_dir);
}

enum class FileText { missing, failed, read };

// A missing or unopenable file says nothing; a file that opens and then cannot be read
// is a failed lookup.
FileText read_file(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileText::missing;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return FileText::failed;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return FileText::read;
}

Lookup look_up_file(const std::string& path, const std::string& name, const KeyBlob& key) {
  std::string text;
  switch (read_file(path, text)) {
    case FileText::missing:
      return {};
    case FileText::failed:
      return {Answer::lookup_failed, true};
    case FileText::read:
      break;
  }
  return look_up(text, name, key);
}

// Serialises first-use recording within the process; the file lock covers other
// processes that keep the same file.
std::mutex& own_file_mutex() {
  static std::mutex m;
  return m;
}

class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

std::string host_key_rejection(std::string_view host, std::uint16_t port) {
  std::string out = "UNKNOWN_HOST";
  out += host;
  out +=
      ": host key is not in ~/.ssh/known_hosts, or does not match the recorded one. Verify the server, then run: ssh "
      "-p ";
  out += std::to_string(port);
  out += ' ';
  out += host;
  return out;
}

bool Verifier::check_host_key(const KeyBlob& key) const {
  const auto home = home_dir();
  if (!home) return false;
  const std::string name = lookup_name(host_, port_);
  const Lookup user = look_up_file(*home + "/.ssh/known_hosts", name, key);
  if (user.answer == Answer::match) return true;
  if (!trust_new_host_ || user.named || user.answer != Answer::not_recorded) return false;
  return trust_on_first_use(name, key);
}

bool Verifier::trust_on_first_use(const std::string& name, const KeyBlob& key) const {
  if (own_.empty() || key.type.empty()) return false;
  std::lock_guard guard(own_file_mutex());
  FileLock lock(own_ + ".lock");
  if (!lock.held()) return false;
  std::string text;
  const FileText state = read_file(own_, text);
  if (state == FileText::failed) return false;
  const Lookup own = look_up(text, name, key);
  if (own.answer == Answer::match) return true;
  if (own.named || own.answer != Answer::not_recorded) return false;
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += name + " " + key.type + " " + encode_base64(key.blob) + "\n";
  return base::write_file_atomic(own_, text, base::FileMode::secret).has_value();
}

}  // namespace sftp
