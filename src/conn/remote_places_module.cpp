// The remote places module's one entry (see conn/remote_module.hpp). Built only into the
// module, which carries the protocols and the libraries they use.
#include <utility>
#include <variant>

#include "conn/remote_module.hpp"
#include "sftp/sftp_place.hpp"
#include "storage/settings.hpp"
#include "storage/storage_place.hpp"

namespace {

Result<remote::Shared> open_storage(const conn::StorageSettings& settings) {
  auto client = std::visit([](const auto& s) { return storage::build(s); }, settings);
  if (!client) return base::fail(client.error());
  return storage::make_place(std::move(*client));
}

Result<remote::Shared> open_sftp(std::string root, sftp::Target target) {
  auto session = sftp::connect(std::move(target));
  if (!session) return base::fail(session.error());
  return sftp::make_place(std::move(root), std::move(*session));
}

constexpr conn::RemoteModule kTable{
    conn::kRemoteModuleAbi, sizeof(conn::RemoteModule), conn::kRemoteModuleCompiler, &open_storage, &open_sftp,
    &sftp::session_of};

}  // namespace

extern "C" __attribute__((visibility("default"))) const conn::RemoteModule* ovk_remote_places() { return &kTable; }
