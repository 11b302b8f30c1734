#include "rescue/listener_file.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/paths.hpp"
#include "base/secret.hpp"
#include "base/stored_file.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"

namespace rescue {
namespace {

// Every read-modify-write of the file in this process goes through this lock, so a
// preference write and a token renewal cannot drop each other's keys.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

std::string file_path(const std::string& config_dir) { return base::join_path(config_dir, kListenerFileName); }

struct FileObject {
  nlohmann::json object = nlohmann::json::object();
  // The file holds an object nested too deep to read: its keys cannot be carried over,
  // so no write replaces it.
  bool keep_as_is = false;
  // The file is too large to read: it is moved aside before a write replaces it.
  bool set_aside = false;
};

FileObject read_unlocked(const std::string& config_dir) {
  FileObject out;
  const std::string path = file_path(config_dir);
  auto stored = base::read_stored_file(path);
  if (!stored) out.set_aside = stored.error() == base::stored_file_too_large(path);
  if (!stored || !*stored || !base::is_valid_utf8((*stored)->text)) return out;
  auto value = base::strict_json::parse((*stored)->text);
  if (!value) {
    out.keep_as_is = base::strict_json::is_too_deep(value.error().text);
    return out;
  }
  if (value->is_object()) out.object = base::strict_json::to_json(*value);
  return out;
}

base::Status write_unlocked(const std::string& config_dir, const nlohmann::json& object) {
  std::error_code ignored;
  std::filesystem::create_directories(config_dir, ignored);
  // nlohmann's object keeps its keys sorted; dump() is compact with no final newline.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return base::write_stored_file(file_path(config_dir), text, base::FileMode::secret);
}

// Reads the file again under its lock, lets `change` edit the object and writes it back
// when `change` answers true. Answers why nothing could be written: the lock that could
// not be taken, the unreadable file that could not be moved aside, the write itself.
// Without the lock nothing is written: a write that may undo another process's is worse
// than one dropped.
template <class Change>
base::Status update_file(const std::string& config_dir, Change&& change) {
  std::error_code ignored;
  std::filesystem::create_directories(config_dir, ignored);
  auto lock = base::lock_stored_file(file_path(config_dir));
  if (!lock) return base::fail(lock.error());
  auto current = read_unlocked(config_dir);
  if (current.keep_as_is)
    return base::fail(file_path(config_dir) + ": nested too deeply to be read, so it is kept as it is");
  if (!change(current.object)) return {};
  if (current.set_aside) {
    if (auto aside = base::set_stored_file_aside(file_path(config_dir)); !aside) return aside;
  }
  return write_unlocked(config_dir, current.object);
}

std::optional<std::uint64_t> unsigned_value(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::uint64_t wall_clock_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

nlohmann::json read_listener_file(const std::string& config_dir) {
  std::lock_guard lock(file_mutex());
  return read_unlocked(config_dir).object;
}

void write_listener_file(const std::string& config_dir, const nlohmann::json& object) {
  std::lock_guard lock(file_mutex());
  (void)update_file(config_dir, [&](nlohmann::json& stored) {
    stored = object;
    return true;
  });
}

Result<std::string> token_for(const std::string& config_dir, const std::function<std::uint64_t()>& now_ms) {
  // The stored token while it is at most 90 days old; its form is not checked.
  const auto still_valid = [&](const nlohmann::json& stored) -> std::optional<std::string> {
    const auto token = stored.find("token");
    const auto issued = unsigned_value(stored, "issued_ms");
    if (token == stored.end() || !token->is_string() || !issued || token->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    const std::uint64_t now = now_ms();
    const std::uint64_t age = now > *issued ? now - *issued : 0;
    if (age > kTokenLifetimeMs) return std::nullopt;
    return token->get<std::string>();
  };
  std::lock_guard lock(file_mutex());
  if (auto stored = still_valid(read_unlocked(config_dir).object)) return *stored;
  auto fresh = base::random_hex(kTokenBytes);
  if (!fresh) return base::fail(fresh.error());
  std::string token = *fresh;
  // Read again under the file's lock: keys written meanwhile survive, and a token another
  // process renewed meanwhile is the one both use. A token that cannot be saved still
  // serves this run.
  (void)update_file(config_dir, [&](nlohmann::json& object) {
    if (auto renewed = still_valid(object)) {
      token = *renewed;
      return false;
    }
    object["token"] = token;
    object["issued_ms"] = now_ms();
    return true;
  });
  return token;
}

ListenerPrefs load_prefs(const std::string& config_dir) {
  const auto o = read_listener_file(config_dir);
  ListenerPrefs prefs;
  if (const auto a = o.find("autostart"); a != o.end() && a->is_boolean()) prefs.autostart = a->get<bool>();
  if (const auto p = unsigned_value(o, "port"))
    prefs.port = static_cast<std::uint16_t>(std::min<std::uint64_t>(*p, 65535));
  return prefs;
}

base::Status save_prefs(const std::string& config_dir, bool autostart, std::optional<std::uint16_t> port) {
  std::lock_guard lock(file_mutex());
  return update_file(config_dir, [&](nlohmann::json& object) {
    const std::uint64_t saved = unsigned_value(object, "port").value_or(0);
    object["autostart"] = autostart;
    object["port"] = port ? *port : static_cast<std::uint16_t>(std::min<std::uint64_t>(saved, 65535));
    return true;
  });
}

std::string load_download_folder(const std::string& config_dir) {
  const auto o = read_listener_file(config_dir);
  const auto it = o.find("download_dir");
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

base::Status save_download_folder(const std::string& config_dir, const std::string& folder) {
  std::lock_guard lock(file_mutex());
  return update_file(config_dir, [&](nlohmann::json& object) {
    object["download_dir"] = folder;
    return true;
  });
}

}  // namespace rescue
