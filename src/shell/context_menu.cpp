#include "shell/context_menu.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/accelerator.hpp"
#include "shell/gobject.hpp"
#include "shell/last_press.hpp"

namespace shell {
namespace {

struct Menu {
  GObjectPtr<GtkWidget> widget;  // a sunk reference to the GtkMenu
  ChannelSink* channels = nullptr;
  std::vector<std::uint64_t> item_channels;  // the page's channels of the items' actions
  ~Menu() {
    if (widget && gtk_menu_get_attach_widget(GTK_MENU(widget.get()))) gtk_menu_detach(GTK_MENU(widget.get()));
  }
};

struct ItemAction {
  ChannelSink* channels;
  std::uint64_t channel;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* a = static_cast<ItemAction*>(data);
  a->channels->send(a->channel, "null");
}

void free_action(gpointer data, GClosure*) { std::unique_ptr<ItemAction> owned(static_cast<ItemAction*>(data)); }

GtkWidget* icon_image(const nlohmann::json& bytes) {
  std::vector<guchar> png;
  for (const auto& b : bytes) {
    if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return nullptr;
    png.push_back(static_cast<guchar>(b.get<unsigned>()));
  }
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return nullptr;
  }
  GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pix) return nullptr;
  GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(pix, 16, 16, GDK_INTERP_BILINEAR));
  return gtk_image_new_from_pixbuf(scaled.get());
}

Result<GtkWidget*> build_menu(const nlohmann::json& items, ChannelSink& channels, std::vector<std::uint64_t>& used);

Result<GtkWidget*> build_item(const nlohmann::json& spec, ChannelSink& channels, std::vector<std::uint64_t>& used) {
  if (!spec.is_object()) return base::fail("a menu item is not an object");
  if (const auto kind = spec.find("item"); kind != spec.end()) {
    if (*kind == "Separator") return gtk_separator_menu_item_new();
    return base::fail("unknown menu item kind " + kind->dump());
  }
  const auto text = spec.find("text");
  if (text == spec.end() || !text->is_string()) return base::fail("a menu item has no text");
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (const auto icon = spec.find("icon"); icon != spec.end() && icon->is_array()) {
    if (GtkWidget* image = icon_image(*icon)) gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  }
  GtkWidget* label = gtk_accel_label_new(text->get_ref<const std::string&>().c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  if (const auto accel = spec.find("accelerator"); accel != spec.end() && accel->is_string()) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk_accelerator_text(accel->get_ref<const std::string&>()).c_str(), &key, &mods);
    if (key) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);  // shown only: the page owns its keys
  }
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), row);
  if (const auto enabled = spec.find("enabled"); enabled != spec.end() && enabled->is_boolean()) {
    gtk_widget_set_sensitive(item, enabled->get<bool>());
  }
  if (const auto sub = spec.find("items"); sub != spec.end()) {
    auto menu = build_menu(*sub, channels, used);
    if (!menu) {
      g_object_ref_sink(item);
      g_object_unref(item);
      return menu;
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), *menu);
  } else if (const auto id = channel_id(spec.value("action", nlohmann::json())); id) {
    used.push_back(*id);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                          std::make_unique<ItemAction>(ItemAction{&channels, *id}).release(), free_action,
                          static_cast<GConnectFlags>(0));
  }
  return item;
}

Result<GtkWidget*> build_menu(const nlohmann::json& items, ChannelSink& channels, std::vector<std::uint64_t>& used) {
  if (!items.is_array()) return base::fail("menu items are not a list");
  GtkWidget* menu = gtk_menu_new();
  for (const auto& spec : items) {
    auto item = build_item(spec, channels, used);
    if (!item) {
      g_object_ref_sink(menu);
      g_object_unref(menu);
      return item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), *item);
  }
  return menu;
}

std::optional<std::uint64_t> rid_arg(const OpCall& c) {
  const auto it = c.args.find("rid");
  if (it == c.args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// One request to show a menu, until it has been answered.
struct Showing {
  std::uint64_t rid = 0;
  std::shared_ptr<Menu> menu;
  GObjectPtr<GdkWindow> window;
  GdkRectangle at{};
  GdkEventPtr trigger;  // the click or key that asked for the menu, when the web view saw one
  ipc::ReplyFn reply;
  ResourceTable* table = nullptr;
  int attempts = 0;
};

// A menu that cannot take the pointer and keyboard (another program holds them) is not
// shown at all, and GTK says nothing: it is tried again every kRetryMs, kShowAttempts
// times in all, before the page hears that it could not be shown.
constexpr int kShowAttempts = 50;
constexpr guint kRetryMs = 40;

// Pops the menu up once; true when the request is answered (shown, or never to be).
bool show(Showing& s) {
  if (s.table->get<Menu>(s.rid) != s.menu) {
    s.reply(ipc::Reply::error("menu: closed before it could be shown"));
    return true;
  }
  if (gdk_window_is_destroyed(s.window.get())) {
    s.reply(ipc::Reply::error("menu: no window to show the menu in"));
    return true;
  }
  GtkMenu* shown = GTK_MENU(s.menu->widget.get());
  // Timed by its trigger, the menu takes the click's own release, even one that comes
  // after it opened, as the end of that click rather than as a click outside it.
  gtk_menu_popup_at_rect(shown, s.window.get(), &s.at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, s.trigger.get());
  ++s.attempts;
  if (gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(shown)))) {
    s.reply(ipc::Reply::json("null"));
    return true;
  }
  if (s.attempts < kShowAttempts) return false;
  s.reply(ipc::Reply::error("menu: could not take the pointer and keyboard to show the menu"));
  return true;
}

gboolean on_retry(gpointer data) { return show(*static_cast<Showing*>(data)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE; }

}  // namespace

ipc::Reply ContextMenus::create(const OpCall& call) {
  std::vector<std::uint64_t> used;
  auto menu = build_menu(call.args.value("items", nlohmann::json()), call.channels, used);
  if (!menu) {
    // The page's channels of a menu that was never made would stay open for ever.
    for (const auto id : used) call.channels.end(id);
    return ipc::Reply::error("menu: " + menu.error());
  }
  g_object_ref_sink(*menu);
  auto owned = std::make_shared<Menu>();
  owned->widget.reset(*menu);
  owned->channels = &call.channels;
  owned->item_channels = std::move(used);
  if (GtkWidget* w = attach_to_()) gtk_menu_attach_to_widget(GTK_MENU(*menu), w, nullptr);
  gtk_widget_show_all(*menu);
  return ipc::Reply::json(std::to_string(resources_.add(owned)));
}

void ContextMenus::popup(const OpCall& call, ipc::ReplyFn reply) {
  const auto rid = rid_arg(call);
  auto menu = rid ? resources_.get<Menu>(*rid) : nullptr;
  if (!menu) return reply(ipc::Reply::error("menu: no resource with that id"));
  GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(menu->widget.get()));
  GdkWindow* window = attached ? gtk_widget_get_window(attached) : nullptr;
  if (!window) return reply(ipc::Reply::error("menu: no window to show the menu in"));
  // The menu opens at the pointer's current position in the window.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0;
  int y = 0;
  if (pointer) gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  auto showing = std::make_unique<Showing>();
  showing->rid = *rid;
  showing->menu = std::move(menu);
  showing->window.reset(GDK_WINDOW(g_object_ref(window)));
  showing->at = GdkRectangle{x, y, 1, 1};
  showing->trigger = last_press(attached);
  showing->reply = std::move(reply);
  showing->table = &resources_;
  if (show(*showing)) return;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kRetryMs, on_retry, showing.release(),
      +[](gpointer p) { std::unique_ptr<Showing> owned(static_cast<Showing*>(p)); });
}

ipc::Reply ContextMenus::close(const OpCall& call) {
  const auto rid = rid_arg(call);
  const auto menu = rid ? resources_.get<Menu>(*rid) : nullptr;
  if (!rid || !resources_.close(*rid)) return ipc::Reply::error("resource: no resource with that id");
  // A closed menu's items can no longer be chosen: ending their channels lets the page
  // drop their handlers, so right-clicks do not pile them up.
  if (menu && menu->channels) {
    for (const auto id : menu->item_channels) menu->channels->end(id);
  }
  return ipc::Reply::json("null");
}

}  // namespace shell
