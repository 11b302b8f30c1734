/*
 * Builds each service's context from the handle. The config folder is a lambda that asks the
 * handle on every call, and the transfer context nests the connection context and forwards events
 * to the page.
 */
#include "app/service_context.hpp"

#include <string>
#include <string_view>

namespace app {

conn::Context conn_context(ipc::App& app) {
  return {.config_dir = [&app] { return app.config_dir(); }, .secrets = app.state().get<platform::Secrets>()};
}

xfer::Context xfer_context(ipc::App& app) {
  return {.conn = conn_context(app),
          .emit = [&app](std::string_view event, std::string payload) { app.emit(event, std::move(payload)); },
          .trash = app.state().get<platform::Trash>()};
}

}  // namespace app
