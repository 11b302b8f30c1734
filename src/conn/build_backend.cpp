#include "conn/build_backend.hpp"

#include "base/config_dir.hpp"
#include "conn/connections_file.hpp"
#include "conn/remote_module.hpp"
#include "conn/secret.hpp"
#include "conn/storage_settings.hpp"

namespace conn {

Result<Backend> open_storage(const Connection& c, platform::Secrets* secrets) {
  const StorageSettings settings = OVK_TRY(storage_settings(c, get_secret(secrets, c.id)));
  const RemoteModule* module = OVK_TRY(remote_module());
  return Backend{OVK_TRY(module->open_storage(settings))};
}

Result<Backend> open_sftp(const Connection& c, std::string secret) {
  sftp::Target target{c.host, c.port, c.user, std::move(secret), c.key_path, c.trust_new_host, {}};
  if (c.trust_new_host) {
    // Without a config dir nothing can be recorded: unknown hosts are then refused.
    if (auto dir = base::app_config_dir()) target.own_known_hosts = *dir + "/known_hosts";
  }
  const RemoteModule* module = OVK_TRY(remote_module());
  return Backend{OVK_TRY(module->open_sftp(c.root, std::move(target)))};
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
  const Connection record = OVK_TRY(find(ctx, id));
  platform::Secrets* secrets = ctx.secrets.get();
  Backend made = record.kind == "sftp" ? OVK_TRY(open_sftp(record, get_secret(secrets, record.id)))
                                       : OVK_TRY(open_storage(record, secrets));
  reg.store(id, made);
  return made;
}

}  // namespace conn
