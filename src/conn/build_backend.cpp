#include "conn/build_backend.hpp"

#include "base/config_dir.hpp"
#include "conn/connections_file.hpp"
#include "conn/remote_module.hpp"
#include "conn/secret.hpp"
#include "conn/storage_settings.hpp"

namespace conn {

Result<Backend> open_storage(const Connection& c, platform::Secrets* secrets) {
  auto settings = storage_settings(c, get_secret(secrets, c.id));
  if (!settings) return base::fail(settings.error());
  auto module = remote_module();
  if (!module) return base::fail(module.error());
  auto place = (*module)->open_storage(*settings);
  if (!place) return base::fail(place.error());
  return Backend{std::move(*place)};
}

Result<Backend> open_sftp(const Connection& c, std::string secret) {
  sftp::Target target{c.host, c.port, c.user, std::move(secret), c.key_path, c.trust_new_host, {}};
  if (c.trust_new_host) {
    // Without a config dir nothing can be recorded: unknown hosts are then refused.
    if (auto dir = base::app_config_dir()) target.own_known_hosts = *dir + "/known_hosts";
  }
  auto module = remote_module();
  if (!module) return base::fail(module.error());
  auto place = (*module)->open_sftp(c.root, std::move(target));
  if (!place) return base::fail(place.error());
  return Backend{std::move(*place)};
}

sftp::Shared sftp_session(const remote::Place& place) {
  auto module = remote_module();
  return module ? (*module)->sftp_session_of(place) : nullptr;
}

namespace {

// A cached place whose link timed out or closed (an SFTP session's) carries no more
// requests: the next command connects anew (and its store() replaces the dead entry).
bool reusable(const Backend& b) { return b.place && !b.place->broken(); }

}  // namespace

Result<Backend> backend(const Context& ctx, Registry& reg, std::string_view id) {
  if (auto hit = reg.cached(id); hit && reusable(*hit)) return std::move(*hit);
  auto record = find(ctx, id);
  if (!record) return base::fail(record.error());
  const auto& secrets = ctx.secrets;
  Backend made;
  if (record->kind == "sftp") {
    auto opened = open_sftp(*record, get_secret(secrets.get(), record->id));
    if (!opened) return base::fail(opened.error());
    made = std::move(*opened);
  } else {
    auto opened = open_storage(*record, secrets.get());
    if (!opened) return base::fail(opened.error());
    made = std::move(*opened);
  }
  reg.store(id, made);
  return made;
}

}  // namespace conn
