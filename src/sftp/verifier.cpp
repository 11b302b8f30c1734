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
#include "base/stored_file.hpp"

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

// The file's text; none when nothing is at the name.
Result<std::optional<std::string>> read_known_hosts(const std::string& path) {
  auto read = base::read_stored_file(path, Verifier::kMaxFileBytes);
  if (!read) return base::fail(read.error());
  if (!*read) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*read)->text));
}

// What `text`, the file at `path`, says about the key under the name; a line for the
// name whose key cannot be read fails with the file's own reason.
Result<Lookup> look_up_file_text(const std::string& path, std::string_view text, const std::string& name,
                                 const KeyBlob& key) {
  Lookup found = look_up(text, name, key);
  if (found.answer == Answer::lookup_failed)
    return base::fail(path + ": line " + std::to_string(found.unreadable_line) + " records " + name +
                      " with a key that cannot be read");
  return found;
}

// The same for the file at `path`, which may be missing; one that cannot be read fails.
Result<Lookup> look_up_file(const std::string& path, const std::string& name, const KeyBlob& key) {
  auto text = read_known_hosts(path);
  if (!text) return base::fail(text.error());
  if (!*text) return Lookup{};
  return look_up_file_text(path, **text, name, key);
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

base::Error host_key_rejection(std::string_view host, std::uint16_t port) {
  std::string out(host);
  out +=
      ": host key is not in ~/.ssh/known_hosts, or does not match the recorded one. Verify the server, then run: ssh "
      "-p ";
  out += std::to_string(port);
  out += ' ';
  out += host;
  return base::Error(std::move(out), base::ErrorKind::unknown_host);
}

base::Error Verifier::rejection() const { return host_key_rejection(host_, port_); }

base::Status Verifier::check_host_key(const KeyBlob& key) const {
  const auto home = home_dir();
  if (!home) return base::fail(rejection());
  const std::string name = lookup_name(host_, port_);
  auto user = look_up_file(*home + "/.ssh/known_hosts", name, key);
  if (!user) return base::fail(user.error());
  if (user->answer == Answer::match) return {};
  if (!trust_new_host_ || user->named || user->answer != Answer::not_recorded) return base::fail(rejection());
  return trust_on_first_use(name, key);
}

base::Status Verifier::trust_on_first_use(const std::string& name, const KeyBlob& key) const {
  if (own_.empty() || key.type.empty()) return base::fail(rejection());
  std::lock_guard guard(own_file_mutex());
  FileLock lock(own_ + ".lock");
  if (!lock.held()) return base::fail(rejection());
  auto read = read_known_hosts(own_);
  if (!read) return base::fail(read.error());
  std::string text = read->value_or(std::string());
  auto own = look_up_file_text(own_, text, name, key);
  if (!own) return base::fail(own.error());
  if (own->answer == Answer::match) return {};
  if (own->named || own->answer != Answer::not_recorded) return base::fail(rejection());
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += name + " " + key.type + " " + encode_base64(key.blob) + "\n";
  if (!base::write_file_atomic(own_, text, base::FileMode::secret)) return base::fail(rejection());
  return {};
}

}  // namespace sftp
