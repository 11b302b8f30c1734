#include "conn/build_backend.hpp"

#include "base/config_dir.hpp"
#include "conn/connections_file.hpp"
#include "conn/secret.hpp"
#include "conn/storage_settings.hpp"
#include "sftp/sftp_place.hpp"
#include "storage/storage_place.hpp"

namespace conn {

Result<storage::Shared> build(const Connection& c, platform::Secrets* secrets) {
  auto settings = storage_settings(c, get_secret(secrets, c.id));
  if (!settings) return base::fail(settings.error());
  return std::visit([](const auto& s) { return storage::build(s); }, *settings);
}

Backend storage_backend(storage::Shared client) { return Backend{storage::place_of(std::move(client))}; }

Backend sftp_backend(std::string root, sftp::Shared session) {
  return Backend{sftp::place_of(std::move(root), std::move(session))};
}

Result<Backend> open_sftp(const Connection& c, std::string secret) {
  sftp::Target target{c.host, c.port, c.user, std::move(secret), c.key_path, c.trust_new_host, {}};
  if (c.trust_new_host) {
    // Without a config dir nothing can be recorded: unknown hosts are then refused.
    if (auto dir = base::app_config_dir()) target.own_known_hosts = *dir + "/known_hosts";
  }
  auto session = sftp::connect(std::move(target));
  if (!session) return base::fail(session.error());
  return sftp_backend(c.root, std::move(*session));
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
    auto client = build(*record, secrets.get());
    if (!client) return base::fail(client.error());
    made = storage_backend(std::move(*client));
  }
  reg.store(id, made);
  return made;
}

}  // namespace conn
