/*
 * Builds the window's GTK menu bar and routes each item to its action: a closure run in place, a
 * WebKit editing command, or a `menu` event sent to the page with the item's id. Builder wraps
 * item creation, and each activate handler owns a heap std::function that GTK frees through
 * free_action when it drops the handler. Shortcuts are parsed by GTK, bound to the app's
 * accelerator group and drawn as text from shortcut_label. install needs the main window and web
 * view to exist, and it replaces whatever menu the slot held before.
 */
#include "shell/app_menu.hpp"

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "base/json_writer.hpp"
#include "shell/accelerator.hpp"
#include "shell/gobject.hpp"
#include "shell/shell_app.hpp"

namespace appmenu {
namespace {

using Action = std::function<void()>;

// The data pointer is the Action allocated in item; the menu item argument is not needed.
void run_action(GtkMenuItem*, gpointer data) { (*static_cast<Action*>(data))(); }

// Registered as the connection's destroy notify: wrapping the pointer in a unique_ptr deletes the
// Action when GTK drops the handler, so each Action lives exactly as long as its connection.
void free_action(gpointer data, GClosure*) { std::unique_ptr<Action> owned(static_cast<Action*>(data)); }

struct Builder {
  // Every action captures this ShellApp by reference rather than the Builder, so the app must
  // outlive the menu.
  shell::ShellApp& app;

  // The item's shortcut is shown in the language of its title: GTK would name the
  // modifiers in the desktop's language ("Strg+Z" beside "Undo"), so the item draws the
  // shortcut's text itself and GTK only binds the key.
  GtkWidget* item(const char* title, Action action, const char* accel = nullptr) const {
    GtkWidget* w = nullptr;
    guint key = 0;
    GdkModifierType mods{};
    // When GTK cannot parse the accelerator, key stays 0 and the item falls back to a plain label
    // with no binding.
    if (accel) gtk_accelerator_parse(accel, &key, &mods);
    if (key != 0) {
      w = gtk_menu_item_new();
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
      GtkWidget* name = gtk_label_new(title);
      gtk_label_set_xalign(GTK_LABEL(name), 0);
      // The text comes from the accelerator string, not from the parsed key and mods; if
      // shortcut_label returns empty, the item shows no shortcut text but the key still fires.
      GtkWidget* shortcut = gtk_label_new(shell::shortcut_label(accel).c_str());
      gtk_style_context_add_class(gtk_widget_get_style_context(shortcut), "dim-label");
      gtk_box_pack_start(GTK_BOX(row), name, TRUE, TRUE, 0);
      gtk_box_pack_end(GTK_BOX(row), shortcut, FALSE, FALSE, 0);
      gtk_container_add(GTK_CONTAINER(w), row);
      // The binding in the app's accelerator group is what makes the key emit "activate" on this
      // item even while the menu is closed.
      gtk_widget_add_accelerator(w, "activate", app.accelerators(), key, mods, static_cast<GtkAccelFlags>(0));
    } else {
      w = gtk_menu_item_new_with_label(title);
    }
    // release() hands the Action to the signal connection; free_action takes ownership back when
    // it is disconnected.
    g_signal_connect_data(w, "activate", G_CALLBACK(run_action), std::make_unique<Action>(std::move(action)).release(),
                          free_action, static_cast<GConnectFlags>(0));
    return w;
  }

  GtkWidget* custom(const char* title, const char* id, const char* accel = nullptr) const {
    // The id is copied into the lambda so the closure does not depend on the caller's pointer; the
    // app is captured by reference.
    return item(
        title, [&a = app, event_id = std::string(id)] { a.emit("menu", base::to_json(event_id)); }, accel);
  }

  GtkWidget* editing(const char* title, const char* command, const char* accel) const {
    return item(
        title,
        [&a = app, cmd = std::string(command)] { webkit_web_view_execute_editing_command(a.web_view(), cmd.c_str()); },
        accel);
  }

  // Returns the inner GtkMenu that items are appended to, not the top-level item placed on the
  // bar.
  static GtkWidget* submenu(GtkWidget* bar, const char* title) {
    GtkWidget* top = gtk_menu_item_new_with_label(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
  }

  static void add(GtkWidget* menu, GtkWidget* entry) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry); }
  static void separator(GtkWidget* menu) { add(menu, gtk_separator_menu_item_new()); }
};

void show_about(shell::ShellApp& app) {
  const auto& c = app.config();
  // The icon is n by n RGBA with 4 bytes per pixel, so the row stride is n * 4 (n 64 gives 256
  // bytes per row, 16384 in all). With no destroy function, the pixbuf borrows window_icon_rgba
  // rather than copying it.
  const int n = c.window_icon_size;
  shell::GObjectPtr<GdkPixbuf> logo(
      gdk_pixbuf_new_from_data(c.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4, nullptr, nullptr));
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* d = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(d, c.product_name.c_str());
  gtk_about_dialog_set_version(d, c.version.c_str());
  gtk_about_dialog_set_comments(d, c.description.c_str());
  gtk_about_dialog_set_copyright(d, c.about.copyright.c_str());
  gtk_about_dialog_set_website(d, c.about.website.c_str());
  gtk_about_dialog_set_website_label(d, c.about.website_label.c_str());
  gtk_about_dialog_set_logo(d, logo.get());
  gtk_window_set_transient_for(GTK_WINDOW(about), app.gtk_window());
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  // Any response, the close button included, destroys the dialog; it is shown without blocking
  // instead of being run modally in a loop.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(about);
}

void toggle_fullscreen(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // Before the window is realised it has no GdkWindow, so its state cannot be read and the toggle
  // enters full screen.
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
    gtk_window_unfullscreen(w);
  } else {
    gtk_window_fullscreen(w);
  }
}

}  // namespace

base::Status install(shell::ShellApp& app) {
  // The actions use both: the web view for editing commands, and the window for the about dialog,
  // full screen, minimise and close.
  if (!app.gtk_window() || !app.web_view()) return base::fail("the menu needs the main window");
  const Builder b{app};
  GtkWidget* bar = gtk_menu_bar_new();

  GtkWidget* application = Builder::submenu(bar, app.config().product_name.c_str());
  const std::string about_title = "About " + app.config().product_name;
  Builder::add(application, b.item(about_title.c_str(), [&app] { show_about(app); }));
  Builder::separator(application);
  Builder::add(application, b.custom("Check for Updates\u2026", kCheckUpdates));
  Builder::separator(application);
  Builder::add(application, b.item(
                                "Quit", [&app] { app.quit(0); }, "<Control>q"));

  GtkWidget* edit = Builder::submenu(bar, "Edit");
  Builder::add(edit, b.editing("Undo", WEBKIT_EDITING_COMMAND_UNDO, "<Control>z"));
  Builder::add(edit, b.editing("Redo", WEBKIT_EDITING_COMMAND_REDO, "<Control><Shift>z"));
  Builder::separator(edit);
  Builder::add(edit, b.editing("Cut", WEBKIT_EDITING_COMMAND_CUT, "<Control>x"));
  Builder::add(edit, b.editing("Copy", WEBKIT_EDITING_COMMAND_COPY, "<Control>c"));
  Builder::add(edit, b.editing("Paste", WEBKIT_EDITING_COMMAND_PASTE, "<Control>v"));
  // The page decides what Select All marks: the text field in focus, else every row of
  // the focused panel.
  Builder::add(edit, b.custom("Select All", kSelectAll, "<Control>a"));

  GtkWidget* view = Builder::submenu(bar, "View");
  Builder::add(view, b.item(
                         "Full Screen", [&app] { toggle_fullscreen(app.gtk_window()); }, "F11"));

  GtkWidget* window = Builder::submenu(bar, "Window");
  Builder::add(window, b.item(
                           "Minimize", [&app] { gtk_window_iconify(app.gtk_window()); }, "<Control>m"));
  // Maximize has no shortcut, so item builds a plain label for it.
  Builder::add(window, b.item("Maximize", [&app] {
    GtkWindow* w = app.gtk_window();
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  }));
  Builder::separator(window);
  Builder::add(window, b.item(
                           "Close Window", [&app] { gtk_window_close(app.gtk_window()); }, "<Control>w"));

  GtkWidget* help = Builder::submenu(bar, "Help");
  Builder::add(help, b.custom("Report a Problem\u2026", kReportProblem));
  Builder::add(help, b.custom("Known Issues", kKnownIssues));

  GtkBox* slot = app.menu_slot();
  // Destroying the slot's earlier children first lets install run again without stacking a second
  // bar.
  GList* old = gtk_container_get_children(GTK_CONTAINER(slot));
  for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  gtk_box_pack_start(slot, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  app.set_menu_bar(bar);
  return {};
}

}  // namespace appmenu
