#include "app/shared_state.hpp"

#include <memory>

#include "base/process_signals.hpp"
#include "conn/registry.hpp"
#include "desktop/platform_state.hpp"
#include "rescue/bridge.hpp"
#include "rescue/store.hpp"
#include "xfer/transfers.hpp"

namespace app {

void register_shared_state(ipc::StateSet& state) {
  base::ignore_file_size_signal();
  state.put(std::make_shared<xfer::Transfers>());
  state.put(std::make_shared<conn::Registry>());
  state.put(std::make_shared<rescue::Store>());
  state.put(std::make_shared<rescue::Bridge>());
  desktop::register_platform(state);
}

}  // namespace app
