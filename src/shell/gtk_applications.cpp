// Applications for the window: what needs no display goes to the GIO facility; icons come
// from the GTK icon theme and the chooser is a GtkAppChooserDialog over the window.
#include <memory>
#include <optional>
#include <utility>

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include "platform/linux/facilities.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/pixbuf_square.hpp"
#include "shell/gtk_desktop.hpp"
#include "shell/gtk_session.hpp"

namespace shell {
namespace {

using platform::linux_impl::GObjectPtr;

// Holds the caller's callback while the chooser is open. It is owned by the signal connection and
// freed by free_chooser_state when that connection goes.
struct ChooserState {
  platform::Applications::ChooseDone done;
};

// Answers an empty string when the application did not come from a desktop file or has no
// filename. The response handler treats empty as no choice.
std::string desktop_file_of(GAppInfo* app) {
  if (!G_IS_DESKTOP_APP_INFO(app)) return {};
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app));
  return file ? file : "";
}

// The callback gets the desktop file only for an OK response whose application has one. Every
// other outcome gives nullopt.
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
  // The callback is moved out first because destroying the dialog frees `state` through the
  // signal's destroy notify.
  auto done = std::move(state->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `state`
  if (done) done(std::move(chosen));
}

// The program's window the user is working in, so the chooser opens over it.
GtkWindow* active_window() {
  GtkWindow* active = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  // Stops at the first active toplevel. When none is active, the chooser opens with no parent.
  for (GList* l = toplevels; l != nullptr && active == nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_is_active(w)) active = w;
  }
  // Frees only the list; the windows in it are not owned here.
  g_list_free(toplevels);
  return active;
}

void free_chooser_state(gpointer data, GClosure*) { delete static_cast<ChooserState*>(data); }

// Forwards everything that needs no display to `base_`. Only icon lookup and the chooser go
// through GTK, and both first check gtk_ready.
class GtkApplications final : public platform::Applications {
 public:
  explicit GtkApplications(std::shared_ptr<platform::Applications> base) : base_(std::move(base)) {}

  std::vector<platform::AppEntry> apps_for(const std::string& path) override { return base_->apps_for(path); }

  // Gives nullopt for an empty reference, when GTK is not ready, or when the icon cannot be
  // parsed, found in the theme or loaded.
  std::optional<std::vector<std::uint8_t>> icon_png(const std::string& icon_ref, int size) override {
    if (icon_ref.empty() || !gtk_ready()) return std::nullopt;
    GObjectPtr<GIcon> icon(g_icon_new_for_string(icon_ref.c_str(), nullptr));
    if (!icon) return std::nullopt;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return std::nullopt;
    // FORCE_SIZE makes the theme scale to `size` even when it has no icon drawn at that size.
    GObjectPtr<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(theme, icon.get(), size, GTK_ICON_LOOKUP_FORCE_SIZE));
    if (!info) return std::nullopt;
    GObjectPtr<GdkPixbuf> loaded(gtk_icon_info_load_icon(info.get(), nullptr));
    if (!loaded) return std::nullopt;
    return platform::linux_impl::square_png(loaded.get(), size);
  }

  base::Status check_application(const std::string& desktop_file) override {
    return base_->check_application(desktop_file);
  }

  std::optional<std::vector<std::string>> terminal_command(const std::string& desktop_file) override {
    return base_->terminal_command(desktop_file);
  }

  base::Status launch(const std::string& desktop_file, const std::vector<std::string>& paths) override {
    return base_->launch(desktop_file, paths);
  }

  void choose(ChooseDone done) override {
    // Without GTK the callback is told at once, before this method returns.
    if (auto ready = gtk_ready(); !ready) {
      done(base::fail("No application chooser can be shown: " + ready.error()));
      return;
    }
    // The generic octet-stream type together with show_all lists every application rather than
    // only those registered for one type.
    GtkWidget* dialog = gtk_app_chooser_dialog_new_for_content_type(active_window(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                                                    "application/octet-stream");
    gtk_window_set_title(GTK_WINDOW(dialog), "Open with");
    gtk_app_chooser_dialog_set_heading(GTK_APP_CHOOSER_DIALOG(dialog), "Open with:");
    GtkWidget* widget = gtk_app_chooser_dialog_get_widget(GTK_APP_CHOOSER_DIALOG(dialog));
    gtk_app_chooser_widget_set_show_all(GTK_APP_CHOOSER_WIDGET(widget), TRUE);
    auto state = std::make_unique<ChooserState>(ChooserState{std::move(done)});
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response), state.release(), free_chooser_state,
                          GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
  }

 private:
  std::shared_ptr<platform::Applications> base_;
};

}  // namespace

std::shared_ptr<platform::Applications> make_gtk_applications(std::shared_ptr<platform::Applications> base) {
  return std::make_shared<GtkApplications>(std::move(base));
}

// Pairs the GTK clipboard with GTK applications built over the platform's display-free
// applications.
app::DisplayFacilities gtk_desktop() {
  return {make_gtk_clipboard(), make_gtk_applications(platform::linux_impl::make_applications())};
}

}  // namespace shell
