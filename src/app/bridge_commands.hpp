/*
 * Declares the rescue bridge functions that bridge commands call: starting the bridge over the
 * app, store and bridge object on an optional port, reading its info, and reading or setting
 * autostart.
 */
#pragma once
// The page's four bridge commands.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "ipc/app.hpp"
#include "rescue/bridge.hpp"
#include "rescue/bridge_start.hpp"
#include "rescue/store.hpp"

namespace app {

// On failure the error comes back inside the Result; the port may be left empty.
[[nodiscard]] Result<rescue::BridgeInfo> rescue_bridge_start(std::reference_wrapper<ipc::App> app,
                                                             std::shared_ptr<rescue::Store> store,
                                                             std::shared_ptr<rescue::Bridge> bridge,
                                                             std::optional<std::uint16_t> port);
[[nodiscard]] rescue::BridgeInfo rescue_bridge_info(std::shared_ptr<rescue::Bridge> bridge);
[[nodiscard]] bool rescue_autostart(std::reference_wrapper<ipc::App> app);
// Returns a Status, so a failed change reaches the caller.
[[nodiscard]] base::Status rescue_set_autostart(std::reference_wrapper<ipc::App> app, bool autostart,
                                                std::optional<std::uint16_t> port);

}  // namespace app
