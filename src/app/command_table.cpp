/*
 * Builds the table of commands the page can send over the bridge. Each entry pairs the name the
 * page sends with a Runs value, main or task, and a handler made from a target function plus one
 * binder per parameter, in the function's own parameter order. The binders are made(...) for a
 * built context, shared<T> for a shared service, arg or path_arg for a named field of the message,
 * and app_handle or calling_window for the app or the caller's window. For example,
 * test_connection takes (ctx, reg, mounts, id) and is bound as made(conn_context),
 * shared<conn::Registry>, shared<platform::Mounts>, arg<std::string>("id").
 */
#include "app/command_table.hpp"

#include "app/connection_arg.hpp"
#include "app/first_rows_arg.hpp"
#include "app/listener_commands.hpp"
#include "app/service_context.hpp"
#include "archive/temp_extract.hpp"
#include "browse/dir_size.hpp"
#include "browse/list_dir.hpp"
#include "browse/list_first_screen.hpp"
#include "browse/read_slice.hpp"
#include "conn/commands.hpp"
#include "conn/connection_probe.hpp"
#include "desktop/copy_to_clipboard.hpp"
#include "desktop/handoffs.hpp"
#include "desktop/open_with.hpp"
#include "fs/delete.hpp"
#include "fs/folder_ops.hpp"
#include "fs/start_path.hpp"
#include "media/verify.hpp"
#include "mounts/commands.hpp"
#include "rescue/commands.hpp"
#include "xfer/plan_transfer.hpp"
#include "xfer/remote_commands.hpp"
#include "xfer/start_transfer.hpp"
#include "xfer/transfers.hpp"

namespace app {

using ipc::app_handle;
using ipc::arg;
using ipc::calling_window;
using ipc::handler;
using ipc::made;
using ipc::path_arg;
using ipc::Runs;
using ipc::shared;

namespace {

// The connections dialog's test; a share is mounted the way open_mount mounts it.
Result<std::string> test_connection(const conn::Context& ctx, std::shared_ptr<conn::Registry> reg,
                                    std::shared_ptr<platform::Mounts> mounts, std::string id) {
  // The callback captures mounts and ctx by reference, so it is valid only until test_connection
  // returns. probe_connection must use it within that call and not keep it.
  const conn::MountShare mount_share = [&](const conn::Connection& c) -> Result<std::string> {
    // A null mounts service fails the probe with the kNoMounts text instead of being dereferenced.
    if (!mounts) return base::fail(std::string(mounts::kNoMounts));
    // The secrets store is passed as a raw pointer taken from ctx, which keeps ownership of it.
    auto state = mounts::mount_connection(*mounts, ctx.secrets.get(), c);
    // A mount failure is passed through unchanged as the failure of the share's test.
    if (!state) return base::fail(state.error());
    // On success the callback yields the mount point's path, moved out of the returned state.
    return std::move(state->mount_point);
  };
  // The probe looks up the connection named by id in the registry. Only connections that are
  // mounted as shares go through mount_share.
  return conn::probe_connection(ctx, *reg, mount_share, id);
}

}  // namespace

// Builds a fresh vector on each call. The order of the entries does not matter to the code shown,
// but each name is the exact string the page sends, so renaming an entry breaks the page's call.
std::vector<ipc::Command> command_table() {
  // When a command's target function changes its parameters, its binder list must change to match,
  // position for position. For example, start_transfer's binders run from made(xfer_context)
  // through arg<std::uint64_t>("totalBytes") in the same order as its parameters. Optional fields
  // use std::optional types, such as columns, first_rows, secret, expectedBytes and port, so the
  // page may leave them out. Fields that carry paths, including the paths inside the decisions
  // map, are read with path_arg, while ids, text, flags and counts use arg. The names
  // rescue_bridge_start and rescue_bridge_info run rescue_listener_start and rescue_listener_info
  // over the shared rescue::Listener. Commands that touch the clipboard, the launcher, the calling
  // window or stored settings, and the rescue queries, are marked Runs::main. Listings, sizes,
  // slices, deletes, plans and connection work are marked Runs::task.
  return {
      {"start_path", Runs::main, handler(fs::start_path)},
      {"list_dir", Runs::task,
       handler(browse::list_dir_reply, made(conn_context), shared<conn::Registry>, shared<rescue::Store>,
               path_arg<std::string>("path"), arg<std::optional<bool>>("columns"),
               arg<std::optional<fs::FirstRowsAsk>>("first_rows"))},
      {"list_first_screen", Runs::task,
       handler(browse::list_first_screen, path_arg<std::string>("path"), arg<std::uint64_t>("rows"),
               arg<std::uint64_t>("min_count"), arg<std::vector<std::int64_t>>("ranks"), arg<bool>("show_hidden"),
               arg<bool>("dirs_first"), arg<bool>("by_ext"), arg<bool>("folders_desc"), arg<bool>("files_desc"),
               arg<std::optional<std::uint64_t>>("min_status_ms"))},
      {"dir_size", Runs::task,
       handler(browse::dir_size, made(conn_context), shared<conn::Registry>, path_arg<std::string>("path"))},
      {"read_slice", Runs::task,
       handler(browse::read_slice, made(conn_context), shared<conn::Registry>, path_arg<std::string>("path"),
               arg<std::uint64_t>("offset"), arg<std::uint64_t>("len"))},
      {"temp_extract", Runs::task, handler(archive::temp_extract, path_arg<std::string>("path"))},
      {"copy_files", Runs::task,
       handler(desktop::copy_files, shared<platform::Clipboard>, path_arg<std::vector<std::string>>("paths"))},
      {"copy_text", Runs::main, handler(desktop::copy_text, shared<platform::Clipboard>, arg<std::string>("text"))},
      {"open_with_apps", Runs::task,
       handler(desktop::open_with_apps, shared<platform::Applications>, path_arg<std::string>("path"))},
      {"open_with", Runs::task,
       handler(desktop::open_with, shared<platform::Applications>, shared<platform::Launcher>,
               path_arg<std::string>("app"), path_arg<std::vector<std::string>>("paths"))},
      {"choose_app", Runs::task, handler(desktop::choose_app, shared<platform::Applications>)},
      {"quick_look", Runs::main,
       handler(desktop::quick_look, shared<platform::FileManager>, path_arg<std::string>("path"))},
      {"native_info", Runs::main,
       handler(desktop::native_info, shared<platform::FileManager>, path_arg<std::string>("path"))},
      {"open_in_editor", Runs::main,
       handler(desktop::open_in_editor, shared<platform::Launcher>, path_arg<std::string>("path"))},
      {"bring_to_front", Runs::main, handler(desktop::bring_to_front, calling_window)},
      {"delete_to_trash", Runs::task,
       handler(fs::delete_to_trash, shared<platform::Trash>, path_arg<std::vector<std::string>>("paths"))},
      {"delete_permanent", Runs::task, handler(fs::delete_permanent, path_arg<std::vector<std::string>>("paths"))},
      {"make_dir", Runs::main, handler(fs::make_dir, path_arg<std::string>("parent"), path_arg<std::string>("name"))},
      {"rename_path", Runs::main,
       handler(fs::rename_path, path_arg<std::string>("path"), path_arg<std::string>("newName"))},
      {"duplicate_paths", Runs::task, handler(fs::duplicate_paths, path_arg<std::vector<std::string>>("paths"))},
      {"plan_transfer", Runs::task,
       handler(xfer::plan_transfer, made(xfer_context), shared<conn::Registry>,
               path_arg<std::vector<std::string>>("sources"), path_arg<std::string>("destDir"))},
      {"start_transfer", Runs::main,
       handler(xfer::start_transfer, made(xfer_context), shared<xfer::Transfers>, shared<conn::Registry>,
               arg<std::string>("op"), path_arg<std::vector<std::string>>("sources"), path_arg<std::string>("destDir"),
               path_arg<std::map<std::string, std::string>>("decisions"), arg<std::uint64_t>("totalFiles"),
               arg<std::uint64_t>("totalBytes"))},
      {"list_connections", Runs::task, handler(conn::list_connections, made(conn_context))},
      {"connection_has_secret", Runs::task,
       handler(conn::connection_has_secret, shared<platform::Secrets>, arg<std::string>("id"))},
      {"save_connection", Runs::task,
       handler(conn::save_connection, made(conn_context), shared<conn::Registry>, shared<platform::Secrets>,
               arg<conn::Connection>("connection"), arg<std::optional<std::string>>("secret"))},
      {"reorder_connections", Runs::task,
       handler(conn::reorder_connections, made(conn_context), arg<std::vector<std::string>>("ids"))},
      {"delete_connection", Runs::task,
       handler(conn::delete_connection, made(conn_context), shared<conn::Registry>, shared<platform::Secrets>,
               arg<std::string>("id"))},
      {"test_connection", Runs::task,
       handler(test_connection, made(conn_context), shared<conn::Registry>, shared<platform::Mounts>,
               arg<std::string>("id"))},
      {"open_mount", Runs::task,
       handler(mounts::open_mount, made(conn_context), shared<platform::Mounts>, arg<std::string>("id"))},
      {"mount_status", Runs::main,
       handler(mounts::mount_status, made(conn_context), shared<platform::Mounts>, arg<std::string>("id"))},
      {"make_dir_remote", Runs::task,
       handler(xfer::make_dir_remote, made(xfer_context), shared<conn::Registry>, path_arg<std::string>("parent"),
               path_arg<std::string>("name"))},
      {"delete_remote_permanent", Runs::task,
       handler(xfer::delete_remote_permanent, made(xfer_context), shared<conn::Registry>,
               path_arg<std::vector<std::string>>("paths"))},
      {"cancel_transfer", Runs::main,
       handler(xfer::cancel_transfer, shared<xfer::Transfers>, arg<std::uint64_t>("id"))},
      {"verify_media", Runs::main,
       handler(media::verify_media, path_arg<std::string>("path"), arg<std::optional<std::uint64_t>>("expectedBytes"),
               arg<std::optional<bool>>("rounded"))},
      {"rescue_items", Runs::main, handler(rescue::rescue_items, shared<rescue::Store>)},
      {"rescue_summary", Runs::main, handler(rescue::rescue_summary, shared<rescue::Store>)},
      {"rescue_file_problem", Runs::main, handler(rescue::rescue_file_problem, shared<rescue::Store>)},
      {"rescue_approve", Runs::main,
       handler(rescue::rescue_approve, shared<rescue::Store>, arg<std::vector<std::string>>("mediaKeys"),
               arg<bool>("approved"))},
      {"photos_request_transfer", Runs::main,
       handler(rescue::photos_request_transfer, shared<rescue::Store>, arg<std::vector<std::string>>("names"),
               path_arg<std::string>("destDir"), arg<bool>("deleteAfter"))},
      {"rescue_bridge_start", Runs::task,
       handler(rescue_listener_start, app_handle, shared<rescue::Store>, shared<rescue::Listener>,
               arg<std::optional<std::uint16_t>>("port"))},
      {"rescue_bridge_info", Runs::main, handler(rescue_listener_info, shared<rescue::Listener>)},
      {"rescue_autostart", Runs::main, handler(rescue_autostart, app_handle)},
      {"rescue_set_autostart", Runs::main,
       handler(rescue_set_autostart, app_handle, arg<bool>("autostart"), arg<std::optional<std::uint16_t>>("port"))},
      {"rescue_download_folder", Runs::main, handler(rescue_download_folder, app_handle)},
      {"rescue_set_download_folder", Runs::main,
       handler(rescue_set_download_folder, app_handle, path_arg<std::string>("path"))},
  };
}

}  // namespace app
