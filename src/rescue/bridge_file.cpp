/*
 * Keeps the bridge file in the config folder as one JSON object shared by the bridge token, the
 * autostart and port preferences, and the download folder. Every reader and writer takes the
 * process-wide file mutex, and each save re-reads the whole object under that lock, changes only
 * its own keys and writes everything back through an atomic file write. A missing, unreadable,
 * non-UTF-8, unparsable or non-object file reads as an empty object, so the loaders fall back to
 * their defaults and the next save starts a fresh object.
 */
#include "rescue/bridge_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <mutex>

#include "base/atomic_file.hpp"
#include "base/paths.hpp"
#include "base/secret.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace rescue {
namespace {

// Every read-modify-write of the file in this process goes through this lock, so a
// preference write and a token renewal cannot drop each other's keys.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

std::string file_path(const std::string& config_dir) { return base::join_path(config_dir, kBridgeFileName); }

nlohmann::json read_unlocked(const std::string& config_dir) {
  // O_NONBLOCK keeps the open from waiting when the path names a FIFO, and O_CLOEXEC keeps the
  // descriptor out of child processes.
  base::UniqueFd fd(::open(file_path(config_dir).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return nlohmann::json::object();
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A read interrupted by a signal is retried. Any other read error throws away what was read
    // and answers an empty object.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nlohmann::json::object();
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Text that is not valid UTF-8 is rejected before parsing and reads the same as a missing file.
  if (!base::is_valid_utf8(text)) return nlohmann::json::object();
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return nlohmann::json::object();
  return value;
}

void write_unlocked(const std::string& config_dir, const nlohmann::json& object) {
  std::error_code ignored;
  // The folder is created first so the first save on a fresh config directory has somewhere to go.
  // Its error is not checked here.
  std::filesystem::create_directories(config_dir, ignored);
  // nlohmann's object keeps its keys sorted; dump() is compact with no final newline.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)base::write_file_atomic(file_path(config_dir), text, base::FileMode::secret);
}

// Accepts either JSON integer kind. A stored 7, signed or unsigned, gives 7. An absent key, -5,
// 1.5 or "7" gives nullopt.
std::optional<std::uint64_t> unsigned_value(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::uint64_t wall_clock_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A system clock set before the epoch reads as 0 rather than wrapping around.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

nlohmann::json read_bridge_file(const std::string& config_dir) {
  std::lock_guard lock(file_mutex());
  return read_unlocked(config_dir);
}

void write_bridge_file(const std::string& config_dir, const nlohmann::json& object) {
  std::lock_guard lock(file_mutex());
  write_unlocked(config_dir, object);
}

// The mutex is held from the first read to the final write, so two concurrent callers cannot both
// mint and store different tokens.
Result<std::string> token_for(const std::string& config_dir, const std::function<std::uint64_t()>& now_ms) {
  std::lock_guard lock(file_mutex());
  {
    const auto stored = read_unlocked(config_dir);
    const auto token = stored.find("token");
    const auto issued = unsigned_value(stored, "issued_ms");
    if (token != stored.end() && token->is_string() && issued && !token->get_ref<const std::string&>().empty()) {
      const std::uint64_t now = now_ms();
      // A clock that reads earlier than issued_ms gives age 0, so the token stays valid. With
      // issued 5000 and now 4000, the age is 0. An age of exactly kTokenLifetimeMs is still
      // accepted.
      const std::uint64_t age = now > *issued ? now - *issued : 0;
      if (age <= kTokenLifetimeMs) return token->get<std::string>();
    }
  }
  auto fresh = base::random_hex(kTokenBytes);
  // If random generation fails, the error is returned and the file is left as it was.
  if (!fresh) return base::fail(fresh.error());
  auto object = read_unlocked(config_dir);  // keys written meanwhile survive
  object["token"] = *fresh;
  // now_ms is called again here, so issued_ms records the time of this write rather than the time
  // of the check above.
  object["issued_ms"] = now_ms();
  write_unlocked(config_dir, object);
  return *fresh;
}

BridgePrefs load_prefs(const std::string& config_dir) {
  const auto o = read_bridge_file(config_dir);
  BridgePrefs prefs;
  // Only a JSON boolean changes autostart. Any other type keeps the BridgePrefs default.
  if (const auto a = o.find("autostart"); a != o.end() && a->is_boolean()) prefs.autostart = a->get<bool>();
  // Values above 65535 are clamped, so 70000 loads as 65535. Negative or non-integer ports keep
  // the default.
  if (const auto p = unsigned_value(o, "port")) prefs.port = static_cast<std::uint16_t>(std::min<std::uint64_t>(*p, 65535));
  return prefs;
}

void save_prefs(const std::string& config_dir, bool autostart, std::uint16_t port) {
  std::lock_guard lock(file_mutex());
  auto object = read_unlocked(config_dir);
  object["autostart"] = autostart;
  object["port"] = port;
  write_unlocked(config_dir, object);
}

std::string load_download_folder(const std::string& config_dir) {
  const auto o = read_bridge_file(config_dir);
  const auto it = o.find("download_dir");
  // Answers empty when the key is absent or holds anything but a string.
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void save_download_folder(const std::string& config_dir, const std::string& folder) {
  std::lock_guard lock(file_mutex());
  auto object = read_unlocked(config_dir);
  object["download_dir"] = folder;
  write_unlocked(config_dir, object);
}

}  // namespace rescue
