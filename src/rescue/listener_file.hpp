#pragma once
// bridge-token.json in the config dir: the pairing token with the time it was made, and
// the listener preferences (autostart, preferred port, the folder downloads are accepted
// from). Written as one line of compact JSON with sorted keys, 0600 from creation; keys
// the program does not know are kept.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace rescue {

inline constexpr const char* kListenerFileName = "bridge-token.json";
inline constexpr std::uint64_t kTokenLifetimeMs = 7776000000ULL;  // 90 days
inline constexpr std::size_t kTokenBytes = 16;

// The file's object; an empty object when it is missing, unreadable, not a regular file,
// not JSON, nested deeper than the strict reader allows, or not an object. Never fails.
[[nodiscard]] nlohmann::json read_listener_file(const std::string& config_dir);
// Rewrites the whole file atomically (through a link to its target) under the lock beside
// it; failures are dropped. A file too deeply nested to read is kept as it is: every write
// leaves it alone.
void write_listener_file(const std::string& config_dir, const nlohmann::json& object);

// Milliseconds since the Unix epoch; a clock before the epoch reads 0.
[[nodiscard]] std::uint64_t wall_clock_ms();

// The stored token while it is at most 90 days old, else a new one (saved, keeping every
// other key). Fails only when no random bytes can be had.
[[nodiscard]] Result<std::string> token_for(const std::string& config_dir,
                                            const std::function<std::uint64_t()>& now_ms = wall_clock_ms);

struct ListenerPrefs {
  std::uint16_t port = 0;  // 0: no preference
  bool autostart = true;
};
[[nodiscard]] ListenerPrefs load_prefs(const std::string& config_dir);

// Saves both preferences, keeping every other key (the token among them); no `port` keeps
// the saved one (read under the file's lock, above 65535 as 65535). Failure: why nothing
// was written ("<file>.lock: Permission denied (os error 13)").
[[nodiscard]] base::Status save_prefs(const std::string& config_dir, bool autostart, std::optional<std::uint16_t> port);

// The folder the user chose to accept downloads from ("download_dir"); empty when none
// was chosen or the stored value is not a string.
[[nodiscard]] std::string load_download_folder(const std::string& config_dir);
// Saves the chosen folder, keeping every other key. Failure: as save_prefs.
[[nodiscard]] base::Status save_download_folder(const std::string& config_dir, const std::string& folder);

}  // namespace rescue
