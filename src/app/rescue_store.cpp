#include "app/rescue_store.hpp"

#include "base/paths.hpp"

namespace app {

std::shared_ptr<rescue::Store> open_rescue_store(ipc::App& app) {
  const auto config_dir = app.config_dir();
  if (!config_dir) return nullptr;
  auto store = app.state().get<rescue::Store>();
  if (!store) return nullptr;
  store->set_path(base::join_path(*config_dir, kRescueFileName));
  store->load();
  return store;
}

}  // namespace app
