#include "platform/linux/gio_api.hpp"

#include <string>

#include "base/shared_module.hpp"

namespace platform::linux_impl {
namespace {

// By its library name, through the system's own search, as a link-time dependency would
// be found. Its dependencies are searched too, so GObject's functions bind through it.
constexpr const char* kLibrary = "libgio-2.0.so.0";

Result<GioApi> open_api() {
  auto lib = base::SharedModule::open(kLibrary);
  if (!lib) return base::fail("GIO: " + lib.error());
  GioApi api{};
  std::string error;
  // Each field is named as its function without the "g_" prefix.
#define OVK_BIND(field) lib->bind("g_" #field, api.field, error)
  const bool all =
      OVK_BIND(object_ref) && OVK_BIND(object_unref) && OVK_BIND(object_get_data) && OVK_BIND(object_set_data_full) &&
      OVK_BIND(signal_connect_data) && OVK_BIND(type_check_instance_is_a) && OVK_BIND(file_new_for_path) &&
      OVK_BIND(file_new_for_uri) && OVK_BIND(file_get_path) && OVK_BIND(file_query_info) &&
      OVK_BIND(file_info_get_content_type) && OVK_BIND(file_trash) && OVK_BIND(file_find_enclosing_mount) &&
      OVK_BIND(file_mount_enclosing_volume) && OVK_BIND(file_mount_enclosing_volume_finish) &&
      OVK_BIND(vfs_get_default) && OVK_BIND(vfs_get_supported_uri_schemes) && OVK_BIND(content_type_guess) &&
      OVK_BIND(io_error_quark) && OVK_BIND(cancellable_new) && OVK_BIND(cancellable_cancel) &&
      OVK_BIND(mount_operation_new) && OVK_BIND(mount_operation_reply) && OVK_BIND(mount_operation_set_anonymous) &&
      OVK_BIND(mount_operation_set_username) && OVK_BIND(mount_operation_set_domain) &&
      OVK_BIND(mount_operation_set_password) && OVK_BIND(mount_operation_set_password_save) &&
      OVK_BIND(app_info_get_all_for_type) && OVK_BIND(app_info_get_default_for_type) &&
      OVK_BIND(app_info_get_display_name) && OVK_BIND(app_info_get_commandline) && OVK_BIND(app_info_get_icon) &&
      OVK_BIND(app_info_launch) && OVK_BIND(app_launch_context_new) && OVK_BIND(desktop_app_info_get_type) &&
      OVK_BIND(desktop_app_info_new_from_filename) && OVK_BIND(desktop_app_info_get_filename) &&
      OVK_BIND(desktop_app_info_get_categories) && OVK_BIND(icon_new_for_string) && OVK_BIND(icon_to_string) &&
      OVK_BIND(file_icon_get_type) && OVK_BIND(file_icon_get_file) && OVK_BIND(themed_icon_get_type) &&
      OVK_BIND(themed_icon_get_names) && OVK_BIND(bus_get_sync) && OVK_BIND(dbus_connection_call) &&
      OVK_BIND(dbus_connection_call_sync) && OVK_BIND(dbus_connection_flush_sync);
#undef OVK_BIND
  if (!all) return base::fail("GIO: " + error);
  // The library stays mapped once its handle goes (SharedModule never unloads).
  return api;
}

}  // namespace

Result<const GioApi*> gio_api() {
  static const Result<GioApi> api = open_api();
  if (!api) return base::fail(api.error());
  return &*api;
}

}  // namespace platform::linux_impl
