/*
 * Serves the windowless handle: a config folder lookup, and events posted to the main thread for
 * the sink, dropped when no sink is set.
 */
#include "ipc/headless_app.hpp"

#include "base/config_dir.hpp"
#include "base/main_thread.hpp"

namespace ipc {

Result<std::string> HeadlessApp::config_dir() const { return base::app_config_dir(); }

void HeadlessApp::emit(std::string_view event, std::string payload_json) {
  if (!sink_) return;
  base::post_to_main([this, name = std::string(event), payload = std::move(payload_json)] { sink_(name, payload); });
}

}  // namespace ipc
