#include "stored_input.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/config_dir.hpp"
#include "base/stored_file.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "conn/connection.hpp"
#include "conn/connections_file.hpp"
#include "rescue/item_reader.hpp"
#include "rescue/listener_file.hpp"
#include "rescue/store.hpp"

namespace fuzzing {
namespace {

// One private configuration folder per process, on a memory file system when there is
// one (every write is flushed to disk).
const std::string& config_dir() {
  static const std::string dir = [] {
    const char* shm = "/dev/shm";
    std::string base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path().string();
    std::string templ = base + "/ovk-stored-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    ::setenv("XDG_CONFIG_HOME", templ.c_str(), 1);
    const std::string app_dir = templ + "/com.pexmoor.orvanekestrune";
    std::filesystem::create_directories(app_dir);
    return app_dir;
  }();
  return dir;
}

void put(const std::string& path, std::string_view text) {
  if (!base::write_stored_file(path, text, base::FileMode::secret)) std::abort();
}

std::string get(const std::string& path) {
  auto stored = base::read_stored_file(path);
  if (!stored || !*stored) std::abort();
  return std::move((*stored)->text);
}

// A broken rule names itself before the abort the fuzzer reports.
void check_at(bool ok, int line, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "stored_input.cpp:%d: broken: %s\n", line, rule);
  std::abort();
}
#define check(rule) check_at((rule), __LINE__, #rule)

void bridge_file(std::string_view text) {
  const std::string& dir = config_dir();
  const std::string path = dir + "/" + rescue::kListenerFileName;
  put(path, text);
  const auto parsed = base::strict_json::parse(text);
  // Text that is not UTF-8 is no JSON at all, however deep: the file's rules replace it.
  const bool too_deep = base::is_valid_utf8(text) && !parsed && base::strict_json::is_too_deep(parsed.error().text);
  const nlohmann::json before = rescue::read_listener_file(dir);
  check(before.is_object());
  (void)rescue::load_prefs(dir);
  const auto token = rescue::token_for(dir, [] { return std::uint64_t{1'800'000'000'000}; });
  check(token.has_value() && !token->empty());
  (void)rescue::save_prefs(dir, false, std::nullopt);
  if (too_deep) {
    check(get(path) == text);  // never rewritten
    return;
  }
  const nlohmann::json after = rescue::read_listener_file(dir);
  check(after.value("token", std::string()) == *token);
  check(after.value("autostart", true) == false);
  for (const auto& [key, value] : before.items()) {
    if (key == "token" || key == "issued_ms" || key == "autostart" || key == "port") continue;
    check(after.contains(key) && after[key] == value);  // keys the program does not know are kept
  }
}

void connections_file(std::string_view text) {
  const std::string path = config_dir() + "/" + conn::kConnectionsFile;
  put(path, text);
  const conn::Context ctx{.config_dir = &base::app_config_dir, .secrets = nullptr};
  const auto loaded = conn::load_all(ctx);
  std::vector<conn::Connection> reversed;
  const auto changed = conn::change_all(ctx, [&](std::vector<conn::Connection>& records) -> base::Status {
    reversed.assign(records.rbegin(), records.rend());
    records = reversed;
    return {};
  });
  check(changed.has_value() == loaded.has_value());
  if (!loaded) {
    check(changed.error() == loaded.error());
    check(get(path) == text);  // what could not be read is not replaced
    return;
  }
  const auto again = conn::load_all(ctx);
  check(again.has_value());
  check(conn::write_connections(*again) == conn::write_connections(reversed));
}

void rescue_file(std::string_view text) {
  const std::string path = config_dir() + "/photos-rescue.json";
  for (const auto& e : std::filesystem::directory_iterator(config_dir())) {
    if (e.path().filename().string().starts_with("photos-rescue.json.unreadable-")) std::filesystem::remove(e.path());
  }
  put(path, text);
  const auto readable = rescue::read_items(text);
  rescue::Store beside;
  beside.set_path(path);
  beside.load_as_is();
  check(get(path) == text);  // a load beside the window writes nothing
  rescue::Store window;
  window.set_path(path);
  window.load();
  if (!readable) check(get(path) == text);  // an unreadable file is not written by a load
  std::vector<std::string> keys;
  for (const auto& item : window.all()) keys.push_back(item.media_key);
  (void)beside.set_approved(keys, true);
  const auto before = window.revision();
  (void)window.request(keys, "/fuzz/photos", true);
  check(window.revision() > before);
  // What the window holds is what the file says, whichever store wrote last.
  const auto on_disk = rescue::read_items(get(path));
  check(on_disk.has_value());
  check(rescue::items_pretty_json(*on_disk) == rescue::items_pretty_json(window.all()));
}

}  // namespace

void stored_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      bridge_file(text);
      break;
    case 1:
      connections_file(text);
      break;
    default:
      rescue_file(text);
      break;
  }
}

}  // namespace fuzzing
