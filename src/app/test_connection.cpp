#include "app/test_connection.hpp"

#include "base/counted.hpp"
#include "base/runtime.hpp"
#include "conn/build_backend.hpp"
#include "conn/connections_file.hpp"
#include "mounts/commands.hpp"

namespace app {
namespace {

// One level of the connection's root: object storage's root is its empty path, SFTP's
// the start folder's request path, which the message names.
Result<std::string> test_backend(const conn::Backend& backend) {
  const std::string root = backend.place->path_of("");
  auto listed = backend.place->list(root);
  if (!listed) return base::fail(listed.error());
  return "Connected. " + base::counted(listed->size(), "entry", "entries") + " at " +
         (root.empty() ? std::string("the root") : root) + ".";
}

}  // namespace

Result<std::string> test_connection(ipc::App& app, std::shared_ptr<conn::Registry> reg,
                                    std::shared_ptr<platform::Mounts> mounts, std::string id) {
  auto record = conn::find(app, id);
  if (!record) return base::fail(record.error());
  if (record->kind == "mount") {
    if (!mounts) return base::fail(std::string(mounts::kNoMounts));
    auto secrets = app.state().get<platform::Secrets>();
    auto state = mounts::mount_connection(*mounts, secrets.get(), *record);
    if (!state) return base::fail(state.error());
    return "Mounted at " + state->mount_point + ".";
  }
  // Connecting and listing wait on the network: both run on the blocking pool.
  return base::Runtime::global().run_blocking([&]() -> Result<std::string> {
    auto backend = conn::backend(app, *reg, id);
    if (!backend) return base::fail(backend.error());
    return test_backend(*backend);
  });
}

}  // namespace app
