/*
 * Backs the share commands. open_mount looks up a saved connection, checks it is a mount and
 * mounts it through mount_connection. mount_connection runs ensure_mounted with the stored secret
 * on the global runtime's blocking pool and turns any exception into a failure text. mount_status
 * only reports a mount that already exists, through status_of, and turns every exception into
 * none.
 */
#include "mounts/commands.hpp"

#include <exception>

#include "base/runtime.hpp"
#include "base/unicode.hpp"
#include "conn/connections_file.hpp"
#include "conn/secret.hpp"
#include "mounts/location.hpp"

namespace mounts {
namespace {

// Checks the known mounts first, then asks for the path of the location this connection would
// mount; a blank host, a bad location or an empty path gives none.
std::optional<std::string> status_of(const conn::Context& ctx, platform::Mounts& mounts, const std::string& id) {
  auto c = conn::find(ctx, id);
  if (!c || c->kind != "mount") return std::nullopt;
  if (base::trim_white_space(c->host).empty()) return std::nullopt;
  if (auto found = existing_mount(mounts, c->host, c->bucket)) return found;
  auto where = location(c->mount_kind, c->host, c->bucket, c->user);
  if (!where) return std::nullopt;
  std::string path = mounts.mounted_path(*where);
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

Result<MountState> mount_connection(platform::Mounts& mounts, platform::Secrets* secrets, const conn::Connection& c) {
  try {
    return base::Runtime::global().run_blocking([&]() -> Result<MountState> {
      const std::string secret = conn::get_secret(secrets, c.id);
      return ensure_mounted(mounts, c.mount_kind, c.host, c.bucket, c.user, secret);
    });
  } catch (const std::exception& e) {
    return base::fail(std::string("mount task failed: ") + e.what());
  } catch (...) {
    return base::fail("mount task failed: unknown failure");
  }
}

Result<std::string> open_mount(const conn::Context& ctx, std::shared_ptr<platform::Mounts> mounts, std::string id) {
  auto c = conn::find(ctx, id);
  if (!c) return base::fail(c.error());
  if (c->kind != "mount") return base::fail(c->name + " is not a mounted volume");
  // The Mounts service is checked only after the lookup, so an unknown id or a wrong kind is
  // reported first even without one.
  if (!mounts) return base::fail(std::string(kNoMounts));
  auto state = mount_connection(*mounts, ctx.secrets.get(), *c);
  if (!state) return base::fail(state.error());
  return std::move(state->mount_point);
}

std::optional<std::string> mount_status(const conn::Context& ctx, std::shared_ptr<platform::Mounts> mounts,
                                        std::string id) {
  if (!mounts) return std::nullopt;
  try {
    // Any exception from the lookup or the mount queries reads as not mounted.
    return status_of(ctx, *mounts, id);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace mounts
