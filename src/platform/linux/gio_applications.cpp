// Applications from the desktop entries GIO knows (XDG data folders, mimeapps.list),
// icons from the GTK icon theme, the chooser as a GtkAppChooserDialog.
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <set>

#include "platform/linux/facilities.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_session.hpp"

namespace platform::linux_impl {
namespace {

// A GList of GObjects that it owns.
struct ObjectListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

std::string content_type_of(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                               G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (info) {
    if (const char* type = g_file_info_get_content_type(info.get())) return type;
  }
  // An unreadable file still has a type by its name.
  GCharPtr guessed(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
  return guessed ? guessed.get() : "application/octet-stream";
}

std::string desktop_file_of(GAppInfo* app) {
  if (!G_IS_DESKTOP_APP_INFO(app)) return {};
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app));
  return file ? file : "";
}

std::string icon_ref_of(GAppInfo* app) {
  GIcon* icon = g_app_info_get_icon(app);
  if (!icon) return {};
  GCharPtr text(g_icon_to_string(icon));
  return text ? text.get() : "";
}

// The picture centred on a transparent size × size canvas, scaled down to fit.
GObjectPtr<GdkPixbuf> fit_square(GdkPixbuf* src, int size) {
  const int w = gdk_pixbuf_get_width(src);
  const int h = gdk_pixbuf_get_height(src);
  if (w == size && h == size) return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(src)));
  const double scale = std::min(static_cast<double>(size) / w, static_cast<double>(size) / h);
  const int sw = std::max(1, static_cast<int>(w * scale + 0.5));
  const int sh = std::max(1, static_cast<int>(h * scale + 0.5));
  GObjectPtr<GdkPixbuf> canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  if (!canvas) return nullptr;
  gdk_pixbuf_fill(canvas.get(), 0);
  gdk_pixbuf_composite(src, canvas.get(), (size - sw) / 2, (size - sh) / 2, sw, sh, (size - sw) / 2.0,
                       (size - sh) / 2.0, scale, scale, GDK_INTERP_BILINEAR, 255);
  return canvas;
}

std::optional<std::vector<std::uint8_t>> png_bytes(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr)) return std::nullopt;
  GCharPtr owned(buffer);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

struct ChooserState {
  Applications::ChooseDone done;
};

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<ChooserState*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_OK) {
    GObjectPtr<GAppInfo> app(gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)));
    if (app) {
      std::string file = desktop_file_of(app.get());
      if (!file.empty()) chosen = std::move(file);
    }
  }
  auto done = std::move(state->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `state`
  if (done) done(std::move(chosen));
}

// The program's window the user is working in, so the chooser opens over it.
GtkWindow* active_window() {
  GtkWindow* active = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr && active == nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_is_active(w)) active = w;
  }
  g_list_free(toplevels);
  return active;
}

void free_chooser_state(gpointer data, GClosure*) { delete static_cast<ChooserState*>(data); }

// Whether a desktop entry's "Categories" list (entries ended by ";") holds `category`.
bool has_category(const char* categories, std::string_view category) {
  if (!categories) return false;
  std::string_view rest(categories);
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
  std::vector<AppEntry> apps_for(const std::string& path) override {
    const std::string type = content_type_of(path);
    GObjectPtr<GAppInfo> default_app(g_app_info_get_default_for_type(type.c_str(), FALSE));
    const std::string default_file = default_app ? desktop_file_of(default_app.get()) : "";

    ObjectList all(g_app_info_get_all_for_type(type.c_str()));
    std::vector<AppEntry> out;
    std::set<std::string> seen;
    for (GList* l = all.get(); l != nullptr; l = l->next) {
      auto* app = static_cast<GAppInfo*>(l->data);
      std::string file = desktop_file_of(app);
      if (file.empty() || !seen.insert(file).second) continue;
      const char* name = g_app_info_get_display_name(app);
      out.push_back(AppEntry{name ? name : "", file, !default_file.empty() && file == default_file,
                             icon_ref_of(app)});
    }
    return out;
  }

  std::optional<std::vector<std::uint8_t>> icon_png(const std::string& icon_ref, int size) override {
    if (icon_ref.empty() || !gtk_ready()) return std::nullopt;
    GObjectPtr<GIcon> icon(g_icon_new_for_string(icon_ref.c_str(), nullptr));
    if (!icon) return std::nullopt;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return std::nullopt;
    GObjectPtr<GtkIconInfo> info(
        gtk_icon_theme_lookup_by_gicon(theme, icon.get(), size, GTK_ICON_LOOKUP_FORCE_SIZE));
    if (!info) return std::nullopt;
    GObjectPtr<GdkPixbuf> loaded(gtk_icon_info_load_icon(info.get(), nullptr));
    if (!loaded) return std::nullopt;
    GObjectPtr<GdkPixbuf> square = fit_square(loaded.get(), size);
    if (!square) return std::nullopt;
    return png_bytes(square.get());
  }

  base::Status check_application(const std::string& desktop_file) override {
    GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(desktop_file.c_str()));
    if (!app) return base::fail(desktop_file + ": not an application");
    return {};
  }

  std::optional<std::vector<std::string>> terminal_command(const std::string& desktop_file) override {
    GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(desktop_file.c_str()));
    if (!app || !has_category(g_desktop_app_info_get_categories(app.get()), "TerminalEmulator")) return std::nullopt;
    const char* exec = g_app_info_get_commandline(G_APP_INFO(app.get()));
    if (!exec) return std::nullopt;
    gint argc = 0;
    gchar** parsed = nullptr;
    if (!g_shell_parse_argv(exec, &argc, &parsed, nullptr)) return std::nullopt;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(parsed, g_strfreev);
    std::vector<std::string> argv;
    for (gint i = 0; i < argc; ++i) {
      const std::string arg = parsed[i];
      // A field code stands for files, URIs, the icon or the name: none are passed here.
      if (arg.size() == 2 && arg[0] == '%' && arg[1] != '%') continue;
      std::string plain;
      for (std::size_t k = 0; k < arg.size(); ++k) {
        if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
        plain.push_back(arg[k]);
      }
      argv.push_back(std::move(plain));
    }
    if (argv.empty()) return std::nullopt;
    if (!argv.front().starts_with('/')) {
      GCharPtr found(g_find_program_in_path(argv.front().c_str()));
      if (!found) return std::nullopt;
      argv.front() = found.get();
    }
    return argv;
  }

  base::Status launch(const std::string& desktop_file, const std::vector<std::string>& paths) override {
    GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(desktop_file.c_str()));
    if (!app) return base::fail(desktop_file + ": not an application");
    GList* list = nullptr;
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) list = g_list_prepend(list, g_file_new_for_path(it->c_str()));
    ObjectList files(list);
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    GError* raw_error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(app.get()), files.get(), context.get(), &raw_error)) {
      GErrorPtr error(raw_error);
      return base::fail(error ? std::string(error->message) : desktop_file + ": could not be started");
    }
    return {};
  }

  void choose(ChooseDone done) override {
    if (auto ready = gtk_ready(); !ready) {
      done(base::fail("No application chooser can be shown: " + ready.error()));
      return;
    }
    GtkWidget* dialog = gtk_app_chooser_dialog_new_for_content_type(active_window(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                                                    "application/octet-stream");
    gtk_window_set_title(GTK_WINDOW(dialog), "Open with");
    gtk_app_chooser_dialog_set_heading(GTK_APP_CHOOSER_DIALOG(dialog), "Open with:");
    GtkWidget* widget = gtk_app_chooser_dialog_get_widget(GTK_APP_CHOOSER_DIALOG(dialog));
    gtk_app_chooser_widget_set_show_all(GTK_APP_CHOOSER_WIDGET(widget), TRUE);
    auto state = std::make_unique<ChooserState>(ChooserState{std::move(done)});
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response), state.release(),
                          free_chooser_state, GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
  }
};

}  // namespace

std::shared_ptr<Applications> make_applications() { return std::make_shared<GioApplications>(); }

}  // namespace platform::linux_impl
