#include "conn/connection_probe.hpp"

#include "base/counted.hpp"
#include "base/runtime.hpp"
#include "conn/build_backend.hpp"
#include "conn/connections_file.hpp"

namespace conn {
namespace {

// The folder the message names: object storage's root is its empty path; an SFTP
// connection without a start folder lists ".", the folder the server logs in to.
std::string named_root(const std::string& root) {
  if (root.empty()) return "the root";
  if (root == ".") return "the login folder";
  return root;
}

// One level of the connection's root: object storage's root is its empty path, SFTP's
// the start folder's request path, which the message names.
Result<std::string> test_backend(const conn::Backend& backend) {
  const std::string root = backend.place->path_of("");
  auto listed = backend.place->list(root);
  if (!listed) return base::fail(listed.error());
  return "Connected. " + base::counted(listed->size(), "entry", "entries") + " at " + named_root(root) + ".";
}

}  // namespace

Result<std::string> probe_connection(const Context& ctx, Registry& reg, const MountShare& mount_share,
                                     const std::string& id) {
  auto record = find(ctx, id);
  if (!record) return base::fail(record.error());
  if (record->kind == "mount") {
    auto mount_point = mount_share(*record);
    if (!mount_point) return base::fail(mount_point.error());
    return "Mounted at " + *mount_point + ".";
  }
  // Connecting and listing wait on the network: both run on the blocking pool.
  return base::Runtime::global().run_blocking([&]() -> Result<std::string> {
    auto backend = conn::backend(ctx, reg, id);
    if (!backend) return base::fail(backend.error());
    return test_backend(*backend);
  });
}

}  // namespace conn
