/*
 * Builds the single compiled-in application record and checks it before it is returned. Fixed
 * identity and window values come first, then build-time macros for the updater, help and rescue
 * settings. Three checks follow: the version text, the update endpoint's scheme and the icon's
 * byte count. is_version_text parses the version with the two local helpers, and help_links_json
 * turns a finished record into the page's JSON.
 */
#include "config/app_config.hpp"

#include <cctype>

#include "base/config_dir.hpp"
#include "base/json_writer.hpp"

namespace config {
namespace {

// A numeric version part has digits only and no leading zero unless it is just "0": "0" and "19"
// pass, while "07" and "" fail.
bool is_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
  for (const char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The suffix must be non-empty and hold only letters and digits as std::isalnum sees them, plus
// '-' and '.'.
bool is_identifier_part(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

bool is_version_text(std::string_view text) {
  std::string_view core = text;
  std::string_view extra;
  // Only the text before the first '-' or '+' is the numeric core; everything after that cut is
  // checked as one suffix.
  if (const auto cut = text.find_first_of("-+"); cut != std::string_view::npos) {
    core = text.substr(0, cut);
    extra = text.substr(cut + 1);
    if (!is_identifier_part(extra)) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    const auto part = core.substr(0, dot);
    if (!is_number(part)) return false;
    if (i < 2 && dot == std::string_view::npos) return false;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
    if (i == 2 && dot != std::string_view::npos) return false;
  }
  return true;
}

Result<AppConfig> build_app_config() {
  AppConfig c;
  c.product_name = "Orvane Kestrune";
  c.version = "0.9.19";
  c.identifier = base::kAppIdentifier;
  c.description = "Two-panel keyboard-first file manager";
  c.about = {"Copyright \u00a9 2026 Pexmoor", "https://pexmoor.com/orvane-kestrune", "pexmoor.com"};
  // Values follow WindowConfig's field order: 1280 x 800 is the first size and 900 x 500 the
  // minimum.
  c.window = {"main", "index.html", c.product_name, 1280, 800, 900, 500};
  c.opener_url_prefixes = {"mailto:", "tel:", "http://", "https://"};
  // Build settings: a build for the maker's release sets them; a test build may point
  // them at its own loopback server and key. Nothing at run time changes them.
#ifdef OVK_UPDATE_ENDPOINT
  c.updater.endpoint = OVK_UPDATE_ENDPOINT;
#else
  c.updater.endpoint = "https://downloads.pexmoor.com/orvane-kestrune/latest.json";
#endif
#ifdef OVK_UPDATE_PUBLIC_KEY
  c.updater.public_key = OVK_UPDATE_PUBLIC_KEY;
#endif
#ifdef OVK_UPDATE_CA_FILE
  c.updater.ca_file = OVK_UPDATE_CA_FILE;
#endif
#ifdef OVK_SUPPORT_ADDRESS
  c.support_address = OVK_SUPPORT_ADDRESS;
#endif
#ifdef OVK_KNOWN_ISSUES_URL
  c.known_issues_url = OVK_KNOWN_ISSUES_URL;
#endif
#ifdef OVK_RESCUE_EXTENSION_ARCHIVE
  c.rescue.extension_archive = OVK_RESCUE_EXTENSION_ARCHIVE;
#else
  c.rescue.extension_archive = "pexmoor.com/orvane-kestrune/photos-rescue-extension.zip";
#endif
#ifdef OVK_RESCUE_EXTENSIONS_PAGE
  c.rescue.extensions_page = OVK_RESCUE_EXTENSIONS_PAGE;
#else
  c.rescue.extensions_page = "chrome://extensions";
#endif
#ifdef OVK_RESCUE_PHOTOS_SITE
  c.rescue.photos_site = OVK_RESCUE_PHOTOS_SITE;
#else
  c.rescue.photos_site = "photos.google.com";
#endif
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.window_icon_rgba = window_icon_rgba();

  if (!is_version_text(c.version))
    return base::fail("configuration: version \"" + c.version + "\" is not version text");
  // Runs after every macro has been applied, so an endpoint set by the build is held to the same
  // HTTPS prefix; only the prefix is checked.
  if (!c.updater.endpoint.starts_with("https://")) return base::fail("configuration: the update endpoint is not HTTPS");
  // 32 x 32 x 4 = 4096 bytes at the default size, and the span's length must match exactly.
  const auto icon_bytes = static_cast<std::size_t>(c.window_icon_size * c.window_icon_size * 4);
  if (c.window_icon_rgba.size() != icon_bytes) {
    return base::fail("configuration: the window icon is not 32 x 32 RGBA");
  }
  return c;
}

// All five values are passed to the writer whatever they hold, under the key names the page reads.
std::string help_links_json(const AppConfig& c) {
  base::JsonWriter w;
  w.begin_object();
  w.field("supportAddress", c.support_address);
  w.field("knownIssuesUrl", c.known_issues_url);
  w.field("extensionArchive", c.rescue.extension_archive);
  w.field("extensionsPage", c.rescue.extensions_page);
  w.field("photosSite", c.rescue.photos_site);
  w.end_object();
  return w.text();
}

}  // namespace config
