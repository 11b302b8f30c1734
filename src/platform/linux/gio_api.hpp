#pragma once
// GIO (and GObject, GModule, libmount, libselinux and the rest it brings) is opened the
// first time a facility needs it rather than at every start: most headless commands
// never reach the Trash, the shares, the applications or the session bus. Only its
// headers are compiled against; every GIO and GObject function the facilities call goes
// through this table, and so do the type checks the G_IS_...() macros would make.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "base/result.hpp"

namespace platform::linux_impl {

struct GioApi {
  // GObject
  decltype(&::g_object_ref) object_ref;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_object_get_data) object_get_data;
  decltype(&::g_object_set_data_full) object_set_data_full;
  decltype(&::g_signal_connect_data) signal_connect_data;
  decltype(&::g_type_check_instance_is_a) type_check_instance_is_a;
  // Files, the Trash and the virtual file systems
  decltype(&::g_file_new_for_path) file_new_for_path;
  decltype(&::g_file_new_for_uri) file_new_for_uri;
  decltype(&::g_file_get_path) file_get_path;
  decltype(&::g_file_query_info) file_query_info;
  decltype(&::g_file_info_get_content_type) file_info_get_content_type;
  decltype(&::g_file_trash) file_trash;
  decltype(&::g_file_find_enclosing_mount) file_find_enclosing_mount;
  decltype(&::g_file_mount_enclosing_volume) file_mount_enclosing_volume;
  decltype(&::g_file_mount_enclosing_volume_finish) file_mount_enclosing_volume_finish;
  decltype(&::g_vfs_get_default) vfs_get_default;
  decltype(&::g_vfs_get_supported_uri_schemes) vfs_get_supported_uri_schemes;
  decltype(&::g_content_type_guess) content_type_guess;
  decltype(&::g_io_error_quark) io_error_quark;
  decltype(&::g_cancellable_new) cancellable_new;
  decltype(&::g_cancellable_cancel) cancellable_cancel;
  // Mount requests
  decltype(&::g_mount_operation_new) mount_operation_new;
  decltype(&::g_mount_operation_reply) mount_operation_reply;
  decltype(&::g_mount_operation_set_anonymous) mount_operation_set_anonymous;
  decltype(&::g_mount_operation_set_username) mount_operation_set_username;
  decltype(&::g_mount_operation_set_domain) mount_operation_set_domain;
  decltype(&::g_mount_operation_set_password) mount_operation_set_password;
  decltype(&::g_mount_operation_set_password_save) mount_operation_set_password_save;
  // Applications and their icons
  decltype(&::g_app_info_get_all_for_type) app_info_get_all_for_type;
  decltype(&::g_app_info_get_default_for_type) app_info_get_default_for_type;
  decltype(&::g_app_info_get_display_name) app_info_get_display_name;
  decltype(&::g_app_info_get_commandline) app_info_get_commandline;
  decltype(&::g_app_info_get_icon) app_info_get_icon;
  decltype(&::g_app_info_launch) app_info_launch;
  decltype(&::g_app_launch_context_new) app_launch_context_new;
  decltype(&::g_desktop_app_info_get_type) desktop_app_info_get_type;
  decltype(&::g_desktop_app_info_new_from_filename) desktop_app_info_new_from_filename;
  decltype(&::g_desktop_app_info_get_filename) desktop_app_info_get_filename;
  decltype(&::g_desktop_app_info_get_categories) desktop_app_info_get_categories;
  decltype(&::g_icon_new_for_string) icon_new_for_string;
  decltype(&::g_icon_to_string) icon_to_string;
  decltype(&::g_file_icon_get_type) file_icon_get_type;
  decltype(&::g_file_icon_get_file) file_icon_get_file;
  decltype(&::g_themed_icon_get_type) themed_icon_get_type;
  decltype(&::g_themed_icon_get_names) themed_icon_get_names;
  // The session bus
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_dbus_connection_call) dbus_connection_call;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_dbus_connection_flush_sync) dbus_connection_flush_sync;

  // Whether `instance` (which may be null) is of `type`, as G_TYPE_CHECK_INSTANCE_TYPE.
  [[nodiscard]] bool is_a(gpointer instance, GType type) const {
    return instance != nullptr && type_check_instance_is_a(static_cast<GTypeInstance*>(instance), type) != FALSE;
  }
};

// The library's functions, opened once for the process. Failure (every later call
// gives the same): "GIO: <the loader's text>".
[[nodiscard]] Result<const GioApi*> gio_api();

}  // namespace platform::linux_impl
