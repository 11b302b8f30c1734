#pragma once
// The application configuration compiled into the executable: identity, the one window,
// the web view's security settings, the opener's scopes, the updater's settings and the
// icons. Built once at start-up on its own thread; nothing changes it afterwards.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace config {

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // the asset set's document the window shows
  std::string title;
  int width = 0;  // first start; later the remembered state wins
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AboutConfig {
  std::string copyright;
  std::string website;
  std::string website_label;
};

struct UpdaterConfig {
  std::string endpoint;    // HTTPS URL of the signed manifest "latest.json"
  std::string public_key;  // base64 minisign public key; empty until the maker's key is set
  std::string ca_file;     // trust anchors for the update server; empty: the system's store
};

// Where the photo rescue view sends the user: the companion extension's archive, the
// browser's extensions page and the photo library's web site. Placeholders until the
// maker's values; a build may set each one.
struct RescueLinks {
  std::string extension_archive;
  std::string extensions_page;
  std::string photos_site;
};

struct AppConfig {
  std::string product_name;
  std::string version;  // major.minor.patch[-pre][+build]
  std::string identifier;
  std::string description;
  AboutConfig about;
  WindowConfig window;
  // URL prefixes the opener hands to the system's handler.
  std::vector<std::string> opener_url_prefixes;
  // The asset protocol and "open a path" reach every absolute path, hidden files and
  // folders included: the panels list those, so the viewer and the opener must serve them.
  bool path_scopes_cover_hidden = true;
  UpdaterConfig updater;
  // The maker's support e-mail address and known-issues page; empty until the maker's values.
  std::string support_address;
  std::string known_issues_url;
  RescueLinks rescue;
  std::vector<std::string> bundle_icons;
  std::span<const std::uint8_t> window_icon_rgba;  // 32 x 32 RGBA, 4096 bytes
  int window_icon_size = 32;
};

// The record; fails when a value does not parse (a version that is not version text, an
// endpoint that is not HTTPS, an icon of the wrong size).
[[nodiscard]] Result<AppConfig> build_app_config();

// The maker's addresses the page asks for with shell:help_links, as one JSON object.
[[nodiscard]] std::string help_links_json(const AppConfig& c);

// True for "major.minor.patch" followed by an optional "-pre" and "+build" part.
[[nodiscard]] bool is_version_text(std::string_view text);

// The 32 x 32 window icon as raw RGBA (generated from icons/32x32.png at build time).
[[nodiscard]] std::span<const std::uint8_t> window_icon_rgba();

}  // namespace config
