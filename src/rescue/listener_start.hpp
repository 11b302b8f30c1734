#pragma once
// Starting the bridge (on command and at launch) and what the page reads of it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "rescue/listener.hpp"
#include "rescue/listener_server.hpp"
#include "rescue/store.hpp"

namespace rescue {

struct BridgeInfo {
  bool running = false;
  std::uint16_t port = 0;
  std::string token;
  bool auto_discoverable = false;
};
void write_json(base::JsonWriter& w, const BridgeInfo& info);

[[nodiscard]] BridgeInfo bridge_info(Bridge& bridge);

// Starts the bridge once per process: a running bridge answers its status; a start
// begun while another binds waits for it and answers the same. On failure `bridge` is
// left as it was.
[[nodiscard]] Result<BridgeInfo> start_bridge(const Result<std::string>& config_dir, const std::shared_ptr<Store>& store,
                                              Bridge& bridge, std::optional<std::uint16_t> port,
                                              const ServeFn& serve_one = serve);

// At launch: when autostart is on, takes the token here and binds in a detached task,
// preferring the saved port. Every failure is silent.
void start_bridge_at_launch(const std::string& config_dir, std::shared_ptr<Store> store,
                            std::shared_ptr<Bridge> bridge);

}  // namespace rescue
