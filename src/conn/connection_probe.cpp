#include "conn/connection_probe.hpp"

#include <type_traits>
#include <variant>

#include "base/counted.hpp"
#include "base/runtime.hpp"
#include "conn/build_backend.hpp"
#include "conn/connections_file.hpp"
#include "sftp/sftp_paths.hpp"

namespace conn {
namespace {

Result<std::string> test_backend(const conn::Backend& backend) {
  return std::visit(
      [](const auto& b) -> Result<std::string> {
        using B = std::remove_cvref_t<decltype(b)>;
        if constexpr (std::is_same_v<B, conn::StorageBackend>) {
          // The root's one-level listing never holds the root itself: every entry counts.
          auto listed = b.client->list("", false);
          if (!listed) return base::fail(listed.error());
          return "Connected. " + base::counted(listed->size(), "entry", "entries") + " at the root.";
        } else {
          // The start folder as the server is asked for it; the session's listing leaves
          // out "." and "..".
          const std::string p = sftp::abs(b.root, "");
          auto listed = b.session->list(p);
          if (!listed) return base::fail(sftp::failure_at(*b.session, p, listed.error()));
          return "Connected. " + base::counted(listed->size(), "entry", "entries") + " at " + p + ".";
        }
      },
      backend.access);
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
