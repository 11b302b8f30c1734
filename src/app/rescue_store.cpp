#include "app/rescue_store.hpp"

#include "base/paths.hpp"

namespace app {

std::shared_ptr<rescue::Store> open_rescue_store(ipc::App& app, RescueOpen how) {
  const auto config_dir = app.config_dir();
  if (!config_dir) return nullptr;
  auto store = app.state().get<rescue::Store>();
  if (!store) return nullptr;
  store->set_path(base::join_path(*config_dir, kRescueFileName));
  if (how == RescueOpen::at_start) {
    store->load();
  } else {
    store->load_as_is();
  }
  return store;
}

}  // namespace app
