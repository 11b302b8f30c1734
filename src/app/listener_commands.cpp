/*
 * Turns the rescue listener's operations into page commands. Each function takes the handle and
 * shared objects that the command table supplies, resolves the config folder where it needs one,
 * and passes the call on to the rescue module. When the folder cannot be resolved, the
 * folder-based functions fail with its error, except rescue_autostart.
 */
#include "app/listener_commands.hpp"

#include "rescue/listener_file.hpp"

namespace app {

Result<rescue::ListenerInfo> rescue_listener_start(std::reference_wrapper<ipc::App> app,
                                                   std::shared_ptr<rescue::Store> store,
                                                   std::shared_ptr<rescue::Listener> listener,
                                                   std::optional<std::uint16_t> port) {
  // The config folder is passed on as its result, resolved or not, so start_listener receives the
  // unresolved case too.
  return rescue::start_listener(app.get().config_dir(), store, *listener, port);
}

rescue::ListenerInfo rescue_listener_info(std::shared_ptr<rescue::Listener> listener) {
  // The listener is dereferenced, so the caller must supply a non-null one.
  return rescue::listener_info(*listener);
}

bool rescue_autostart(std::reference_wrapper<ipc::App> app) {
  const auto dir = app.get().config_dir();
  // With no config folder there is no stored preference to read, so autostart is reported as on.
  if (!dir) return true;
  return rescue::load_prefs(*dir).autostart;
}

base::Status rescue_set_autostart(std::reference_wrapper<ipc::App> app, bool autostart,
                                  std::optional<std::uint16_t> port) {
  const auto dir = app.get().config_dir();
  if (!dir) return base::fail(dir.error());
  // The port is saved together with the flag, so a later launch can reuse it.
  return rescue::save_prefs(*dir, autostart, port);
}

Result<rescue::AcceptedFolder> rescue_download_folder(std::reference_wrapper<ipc::App> app) {
  const auto dir = app.get().config_dir();
  if (!dir) return base::fail(dir.error());
  return rescue::accepted_download_folder(*dir);
}

Result<rescue::AcceptedFolder> rescue_set_download_folder(std::reference_wrapper<ipc::App> app, std::string path) {
  const auto dir = app.get().config_dir();
  if (!dir) return base::fail(dir.error());
  return rescue::choose_download_folder(*dir, path);
}

}  // namespace app
