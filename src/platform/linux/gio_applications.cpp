// Applications from the desktop entries GIO knows (XDG data folders, mimeapps.list).
// Without a window: icons are drawn from their files, found by name in the hicolor theme
// and the pixmaps folders; no chooser can be shown (the window brings its own).
#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string_view>

#include "platform/linux/facilities.hpp"
#include "platform/linux/gio_api.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/pixbuf_api.hpp"
#include "platform/linux/pixbuf_square.hpp"

namespace platform::linux_impl {
namespace {

// A GList of GObjects that it owns (made through the GIO table, so GIO is open).
struct ObjectListFree {
  // g_list_free_full releases each element with GIO's object_unref and then frees the list cells
  // themselves.
  void operator()(GList* l) const {
    if (const auto gio = gio_api()) g_list_free_full(l, (*gio)->object_unref);
  }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

// Asks GIO for the file's real content type; when the query fails (missing or unreadable file) or
// carries no type, the type is guessed from the name alone, and application/octet-stream is the
// last resort.
std::string content_type_of(const GioApi& gio, const std::string& path) {
  GObjectPtr<GFile> file(gio.file_new_for_path(path.c_str()));
  GObjectPtr<GFileInfo> info(gio.file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (info) {
    // The returned std::string copies the type before `info` is released at the end of the scope.
    if (const char* type = gio.file_info_get_content_type(info.get())) return type;
  }
  // An unreadable file still has a type by its name.
  GCharPtr guessed(gio.content_type_guess(path.c_str(), nullptr, 0, nullptr));
  return guessed ? guessed.get() : "application/octet-stream";
}

// Only desktop-entry app infos have a file; any other kind of GAppInfo yields an empty string,
// which apps_for takes as a reason to skip it.
std::string desktop_file_of(const GioApi& gio, GAppInfo* app) {
  if (!gio.is_a(app, gio.desktop_app_info_get_type())) return {};
  const char* file = gio.desktop_app_info_get_filename(reinterpret_cast<GDesktopAppInfo*>(app));
  return file ? file : "";
}

// The icon is serialised with icon_to_string so icon_png can rebuild it with icon_new_for_string;
// g_app_info_get_icon does not pass ownership, so it is not released here.
std::string icon_ref_of(const GioApi& gio, GAppInfo* app) {
  GIcon* icon = gio.app_info_get_icon(app);
  if (!icon) return {};
  GCharPtr text(gio.icon_to_string(icon));
  return text ? text.get() : "";
}

// The file that draws a themed icon named `name` near `size` pixels: the hicolor
// theme's folders of the data folders (the user's first), then their pixmaps folders.
std::string themed_icon_file(const char* name, int size) {
  // The user's data folder comes first so that a user-installed icon wins over a system one.
  std::vector<std::string> roots{g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); *d != nullptr; ++d) roots.emplace_back(*d);
  // For size 40 this gives "40x40", tried first; then the fixed list, which prefers larger sizes
  // (scaled down) before smaller ones. For size 48 the exact folder and "48x48" coincide and are
  // simply tested twice.
  const std::string exact = std::to_string(size) + "x" + std::to_string(size);
  const std::array<std::string_view, 9> sizes = {exact,   "48x48", "64x64", "128x128", "256x256",
                                                 "32x32", "24x24", "16x16", "scalable"};
  const std::array<std::string_view, 3> types = {".png", ".svg", ".xpm"};
  auto found = [](const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) != FALSE; };
  // The root is the outer loop, so a user's icon at any size beats a system icon at the exact
  // size.
  for (const auto& root : roots)
    for (const auto folder : sizes)
      for (const auto type : types) {
        std::string path = root + "/icons/hicolor/" + std::string(folder) + "/apps/" + name + std::string(type);
        if (found(path)) return path;
      }
  // The pixmaps folders are searched only after hicolor has failed in every root.
  for (const auto& root : roots)
    for (const auto type : types) {
      std::string path = root + "/pixmaps/" + name + std::string(type);
      if (found(path)) return path;
    }
  return {};
}

// A file icon maps straight to its local path, or to an empty string when its file has none. Any
// icon that is neither a file icon nor a themed icon gives an empty result.
std::string icon_file(const GioApi& gio, GIcon* icon, int size) {
  if (gio.is_a(icon, gio.file_icon_get_type())) {
    GCharPtr path(gio.file_get_path(gio.file_icon_get_file(reinterpret_cast<GFileIcon*>(icon))));
    return path ? path.get() : "";
  }
  if (gio.is_a(icon, gio.themed_icon_get_type())) {
    // Names are tried in the order GIO keeps for the themed icon. An absolute name is returned as
    // it is, without checking that the file exists.
    for (const gchar* const* n = gio.themed_icon_get_names(reinterpret_cast<GThemedIcon*>(icon)); *n != nullptr; ++n) {
      if (g_path_is_absolute(*n)) return *n;
      if (std::string file = themed_icon_file(*n, size); !file.empty()) return file;
    }
  }
  return {};
}

// Whether a desktop entry's "Categories" list (entries ended by ";") holds `category`.
bool has_category(const char* categories, std::string_view category) {
  // An entry with no Categories key never matches.
  if (!categories) return false;
  std::string_view rest(categories);
  // For "System;TerminalEmulator;" and "TerminalEmulator", "System" fails and the remaining
  // "TerminalEmulator;" matches. Whole items are compared, so "Terminal" never matches
  // "TerminalEmulator". A trailing ";" empties `rest` and ends the loop; a list without one ends
  // at npos.
  while (!rest.empty()) {
    const auto end = rest.find(';');
    if (rest.substr(0, end) == category) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

class GioApplications final : public Applications {
 public:
  // Resolves the path's content type and keeps each handler GIO lists for it once, in GIO's order.
  // An entry is marked as the default when its desktop file equals the default handler's.
  std::vector<AppEntry> apps_for(const std::string& path) override {
    const auto api = gio_api();
    if (!api) return {};  // no GIO: no desktop entry is known
    const GioApi& gio = **api;
    const std::string type = content_type_of(gio, path);
    // FALSE means the default need not support URIs, so handlers of local files only are accepted.
    GObjectPtr<GAppInfo> default_app(gio.app_info_get_default_for_type(type.c_str(), FALSE));
    const std::string default_file = default_app ? desktop_file_of(gio, default_app.get()) : "";

    ObjectList all(gio.app_info_get_all_for_type(type.c_str()));
    std::vector<AppEntry> out;
    std::set<std::string> seen;
    for (GList* l = all.get(); l != nullptr; l = l->next) {
      auto* app = static_cast<GAppInfo*>(l->data);
      std::string file = desktop_file_of(gio, app);
      // Apps without a desktop file are dropped, and a second app with the same file is skipped.
      if (file.empty() || !seen.insert(file).second) continue;
      const char* name = gio.app_info_get_display_name(app);
      out.push_back(
          AppEntry{name ? name : "", file, !default_file.empty() && file == default_file, icon_ref_of(gio, app)});
    }
    return out;
  }

  // The text from icon_ref_of is rebuilt into a GIcon, resolved to a file, loaded at size by size
  // with gdk-pixbuf, and handed to square_png. Any step that fails gives nullopt.
  std::optional<std::vector<std::uint8_t>> icon_png(const std::string& icon_ref, int size) override {
    if (icon_ref.empty() || size <= 0) return std::nullopt;
    const auto gio = gio_api();
    if (!gio) return std::nullopt;  // no GIO: no icon can be read from its name
    GObjectPtr<GIcon> icon((*gio)->icon_new_for_string(icon_ref.c_str(), nullptr));
    if (!icon) return std::nullopt;
    const std::string file = icon_file(**gio, icon.get(), size);
    if (file.empty()) return std::nullopt;
    const PixbufApi* px = pixbuf_api();
    if (!px) return std::nullopt;
    GObjectPtr<GdkPixbuf> loaded(px->new_from_file_at_size(file.c_str(), size, size, nullptr));
    if (!loaded) return std::nullopt;
    return square_png(loaded.get(), size);
  }

  // The file counts as valid only if GIO can load it as a desktop entry; nothing is launched.
  base::Status check_application(const std::string& desktop_file) override {
    const auto gio = gio_api();
    if (!gio) return base::fail(gio.error());
    GObjectPtr<GDesktopAppInfo> app((*gio)->desktop_app_info_new_from_filename(desktop_file.c_str()));
    if (!app) return base::fail(desktop_file + ": not an application");
    return {};
  }

  // Only entries in the TerminalEmulator category qualify. The Exec line is split by shell rules,
  // field codes are dropped, "%%" becomes "%", and a bare program name is replaced by its full
  // path on PATH.
  std::optional<std::vector<std::string>> terminal_command(const std::string& desktop_file) override {
    const auto api = gio_api();
    if (!api) return std::nullopt;  // no GIO: no desktop entry can be read
    const GioApi& gio = **api;
    GObjectPtr<GDesktopAppInfo> app(gio.desktop_app_info_new_from_filename(desktop_file.c_str()));
    if (!app || !has_category(gio.desktop_app_info_get_categories(app.get()), "TerminalEmulator")) return std::nullopt;
    const char* exec = gio.app_info_get_commandline(reinterpret_cast<GAppInfo*>(app.get()));
    if (!exec) return std::nullopt;
    gint argc = 0;
    gchar** parsed = nullptr;
    if (!g_shell_parse_argv(exec, &argc, &parsed, nullptr)) return std::nullopt;
    // `owned` frees the parsed array on every return below.
    std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(parsed, g_strfreev);
    std::vector<std::string> argv;
    for (gint i = 0; i < argc; ++i) {
      const std::string arg = parsed[i];
      // A field code stands for files, URIs, the icon or the name: none are passed here.
      if (arg.size() == 2 && arg[0] == '%' && arg[1] != '%') continue;
      std::string plain;
      for (std::size_t k = 0; k < arg.size(); ++k) {
        // "100%%" becomes "100%": the first "%" of the pair is skipped by ++k, and the second is
        // pushed.
        if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
        plain.push_back(arg[k]);
      }
      argv.push_back(std::move(plain));
    }
    // argv ends up empty when every argument was a field code.
    if (argv.empty()) return std::nullopt;
    if (!argv.front().starts_with('/')) {
      GCharPtr found(g_find_program_in_path(argv.front().c_str()));
      if (!found) return std::nullopt;
      argv.front() = found.get();
    }
    return argv;
  }

  // Reverse iteration with prepend rebuilds the list in the paths' own order without walking to
  // the tail. For paths a and b, b is prepended first and then a, giving a, b.
  base::Status launch(const std::string& desktop_file, const std::vector<std::string>& paths) override {
    const auto api = gio_api();
    if (!api) return base::fail(api.error());
    const GioApi& gio = **api;
    GObjectPtr<GDesktopAppInfo> app(gio.desktop_app_info_new_from_filename(desktop_file.c_str()));
    if (!app) return base::fail(desktop_file + ": not an application");
    GList* list = nullptr;
    for (auto it = paths.rbegin(); it != paths.rend(); ++it)
      list = g_list_prepend(list, gio.file_new_for_path(it->c_str()));
    ObjectList files(list);
    GObjectPtr<GAppLaunchContext> context(gio.app_launch_context_new());
    GError* raw_error = nullptr;
    // A GDesktopAppInfo is a GAppInfo (it implements the interface).
    if (!gio.app_info_launch(reinterpret_cast<GAppInfo*>(app.get()), files.get(), context.get(), &raw_error)) {
      GErrorPtr error(raw_error);
      // GIO's own message is used when it set one; otherwise a generic message naming the desktop
      // file is used.
      return base::fail(error ? std::string(error->message) : desktop_file + ": could not be started");
    }
    return {};
  }

  void choose(ChooseDone done) override {
    // `done` is called at once, on the caller's thread, with the failure.
    done(base::fail("No application chooser can be shown: this program has no window"));
  }
};

}  // namespace

std::shared_ptr<Applications> make_applications() { return std::make_shared<GioApplications>(); }

}  // namespace platform::linux_impl
