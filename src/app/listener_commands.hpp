/*
 * Declares the rescue listener's page commands, each with its parameters in the order the command
 * table obtains them. The application handle comes in a reference wrapper, so the commands bind to
 * the handle and do not copy it. Results come back as Result or Status, so a failure reaches the
 * page as a message and not as an exception.
 */
#pragma once
// The page's listener commands.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "ipc/app.hpp"
#include "rescue/download_path.hpp"
#include "rescue/listener.hpp"
#include "rescue/listener_start.hpp"
#include "rescue/store.hpp"

namespace app {

// Starts the shared listener over the shared store; `port` is optional and is passed on as given.
[[nodiscard]] Result<rescue::ListenerInfo> rescue_listener_start(std::reference_wrapper<ipc::App> app,
                                                                 std::shared_ptr<rescue::Store> store,
                                                                 std::shared_ptr<rescue::Listener> listener,
                                                                 std::optional<std::uint16_t> port);
// The folder the listener accepts downloads from, and the user's choice of it.
[[nodiscard]] Result<rescue::AcceptedFolder> rescue_download_folder(std::reference_wrapper<ipc::App> app);
[[nodiscard]] Result<rescue::AcceptedFolder> rescue_set_download_folder(std::reference_wrapper<ipc::App> app,
                                                                        std::string path);
// Reads the listener's current state; it has no failure case.
[[nodiscard]] rescue::ListenerInfo rescue_listener_info(std::shared_ptr<rescue::Listener> listener);
// Whether the listener starts at launch; true when the config folder cannot be resolved.
[[nodiscard]] bool rescue_autostart(std::reference_wrapper<ipc::App> app);
// Stores the launch preference and the port; fails when the config folder cannot be resolved.
[[nodiscard]] base::Status rescue_set_autostart(std::reference_wrapper<ipc::App> app, bool autostart,
                                                std::optional<std::uint16_t> port);
// The folder the listener accepts downloads from, and the user's choice of it.
[[nodiscard]] Result<rescue::AcceptedFolder> rescue_download_folder(std::reference_wrapper<ipc::App> app);
[[nodiscard]] Result<rescue::AcceptedFolder> rescue_set_download_folder(std::reference_wrapper<ipc::App> app,
                                                                        std::string path);

}  // namespace app
