#include "conn/build_backend.hpp"

#include "conn/connections_file.hpp"
#include "conn/secret.hpp"
#include "conn/storage_settings.hpp"

namespace conn {

Result<storage::Shared> build(const Connection& c, platform::Secrets* secrets) {
  auto settings = storage_settings(c, get_secret(secrets, c.id));
  if (!settings) return base::fail(settings.error());
  return std::visit([](const auto& s) { return storage::build(s); }, *settings);
}

Result<Backend> backend(ipc::App& app, Registry& reg, std::string_view id) {
  if (auto hit = reg.cached(id)) return std::move(*hit);
  auto record = find(app, id);
  if (!record) return base::fail(record.error());
  if (record->kind == "sftp") return base::fail(std::string(kSftpUnavailable));
  auto secrets = app.state().get<platform::Secrets>();
  auto client = build(*record, secrets.get());
  if (!client) return base::fail(client.error());
  Backend made{StorageBackend{std::move(*client)}};
  reg.store(id, made);
  return made;
}

}  // namespace conn
