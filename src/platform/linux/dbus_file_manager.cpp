// The information window through org.freedesktop.FileManager1 and the quick preview
// through org.gnome.NautilusPreviewer, on the session bus. A request goes out only when
// a service owns or can be activated for the name, so a missing one is reported instead
// of being lost; the reply is not awaited.
#include <string>

#include "platform/linux/facilities.hpp"
#include "platform/linux/gio_api.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace platform::linux_impl {
namespace {

struct Service {
  const char* name;
  const char* object;
  const char* interface;
  const char* what;  // for the message when nothing offers it
};

constexpr Service kFileManager{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "no file manager offers an information window"};
constexpr Service kPreviewer{"org.gnome.NautilusPreviewer", "/org/gnome/NautilusPreviewer",
                             "org.gnome.NautilusPreviewer", "no previewer is available"};

// GIO shares one session connection per process; this is a reference to it.
Result<GObjectPtr<GDBusConnection>> session_bus(const GioApi& gio) {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(gio.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) return base::fail("no D-Bus session: " + std::string(error ? error->message : "unknown"));
  return bus;
}

GVariantPtr bus_daemon_call(const GioApi& gio, GDBusConnection* bus, const char* method, GVariant* args) {
  return GVariantPtr(gio.dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, args, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

bool offered(const GioApi& gio, GDBusConnection* bus, const char* name) {
  if (auto owned = bus_daemon_call(gio, bus, "NameHasOwner", g_variant_new("(s)", name))) {
    gboolean has = FALSE;
    g_variant_get(owned.get(), "(b)", &has);
    if (has) return true;
  }
  auto names = bus_daemon_call(gio, bus, "ListActivatableNames", nullptr);
  if (!names) return false;
  GVariantPtr list(g_variant_get_child_value(names.get(), 0));
  const gsize n = g_variant_n_children(list.get());
  for (gsize i = 0; i < n; ++i) {
    GVariantPtr item(g_variant_get_child_value(list.get(), i));
    if (std::string(g_variant_get_string(item.get(), nullptr)) == name) return true;
  }
  return false;
}

base::Status send(const Service& service, const char* method, GVariant* args) {
  g_variant_ref_sink(args);
  GVariantPtr owned_args(args);
  const auto api = gio_api();
  if (!api) return base::fail(api.error());
  const GioApi& gio = **api;
  auto connection = session_bus(gio);
  if (!connection) return base::fail(connection.error());
  GDBusConnection* bus = connection->get();
  if (!offered(gio, bus, service.name)) return base::fail(std::string(service.what) + " (" + service.name + ")");
  gio.dbus_connection_call(bus, service.name, service.object, service.interface, method, owned_args.get(), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  // Written out now: a short-lived caller may exit right after this returns.
  gio.dbus_connection_flush_sync(bus, nullptr, nullptr);
  return {};
}

class DbusFileManager final : public FileManager {
 public:
  base::Status show_item_properties(const std::string& uri) override {
    const char* uris[] = {uri.c_str(), nullptr};
    return send(kFileManager, "ShowItemProperties", g_variant_new("(^ass)", uris, ""));
  }

  base::Status preview(const std::string& uri) override {
    return send(kPreviewer, "ShowFile", g_variant_new("(sib)", uri.c_str(), 0, FALSE));
  }
};

}  // namespace

std::shared_ptr<FileManager> make_file_manager() { return std::make_shared<DbusFileManager>(); }

}  // namespace platform::linux_impl
