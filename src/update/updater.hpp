#pragma once
// Checking the update server's signed manifest and installing a newer build in place of
// the running executable. No display needed: the shell's plug-in drives this.
//
// Manifest ("latest.json"): {version, notes, pub_date, platforms {"linux-<arch>": {url,
// signature}}}, where `signature` is the text of the build's ".minisig" file (or that
// text in base64). The signature's trusted comment holds "version:<version>", and the
// install accepts only the offer's own version, so an older signed build cannot be
// served again as a newer one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace update {

struct UpdaterSettings {
  std::string endpoint;    // HTTPS URL of the manifest
  std::string public_key;  // minisign public key; empty: updates are off in this build
  std::string current_version;
  std::string installed_path;  // the executable to replace
  std::string arch;            // as the platform key names it: "x86_64", "aarch64"
  std::string ca_file;         // empty: the system's trust store
  std::uint64_t max_manifest_bytes = 1 << 20;
  std::uint64_t max_download_bytes = 512ull << 20;
};

struct Offer {
  std::string version;
  std::string current_version;
  std::string date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
  nlohmann::json raw;
};

// One progress message of an install: "Started" (length when known), "Progress"
// (a chunk's length), "Finished".
struct InstallEvent {
  enum class Kind { started, progress, finished } kind;
  std::optional<std::uint64_t> length;
};
using InstallProgress = std::function<void(const InstallEvent&)>;

inline constexpr std::string_view kNoKeyMessage = "Updates are off in this build: no update signing key is configured";

// An offer from `manifest_json` when it names a version above the running one, else none.
[[nodiscard]] Result<std::optional<Offer>> read_manifest(const UpdaterSettings& settings,
                                                         std::string_view manifest_json);

// Fetches and reads the manifest. Fails at once, without a request, when no key is set.
[[nodiscard]] Result<std::optional<Offer>> check(const UpdaterSettings& settings);

// Downloads the offer's build, verifies it, then writes it over the installed executable.
// Nothing is written unless the signature verifies; a failure leaves the file unchanged.
[[nodiscard]] Result<void> install(const UpdaterSettings& settings, const Offer& offer,
                                   const InstallProgress& progress);

// Verifies `data` against the offer's signature and the configured key.
[[nodiscard]] Result<void> verify_build(const UpdaterSettings& settings, const Offer& offer, std::string_view data);

// Writes `data` as a 0755 temporary sibling of `path`, flushes it and renames it over `path`.
[[nodiscard]] Result<void> replace_executable(const std::string& path, std::string_view data);

// The offer as the page receives it (without the resource id).
[[nodiscard]] nlohmann::json offer_json(const Offer& offer);

}  // namespace update
