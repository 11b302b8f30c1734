#pragma once
// Starting the listener (on command and at launch) and what the page reads of it.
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

struct ListenerInfo {
  bool running = false;
  std::uint16_t port = 0;
  std::string token;
  bool auto_discoverable = false;
};
void write_json(base::JsonWriter& w, const ListenerInfo& info);

[[nodiscard]] ListenerInfo listener_info(Listener& listener);

// Starts the listener once per process: a running listener answers its status; a start
// begun while another binds waits for it and answers the same. On failure `listener` is
// left as it was.
[[nodiscard]] Result<ListenerInfo> start_listener(const Result<std::string>& config_dir,
                                                  const std::shared_ptr<Store>& store, Listener& listener,
                                                  std::optional<std::uint16_t> port, const ServeFn& serve_one = serve);

// At launch: when autostart is on, takes the token here and binds in a detached task,
// preferring the saved port. Every failure is silent.
void start_listener_at_launch(const std::string& config_dir, std::shared_ptr<Store> store,
                              std::shared_ptr<Listener> listener);

}  // namespace rescue
