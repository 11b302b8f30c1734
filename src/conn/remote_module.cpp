#include "conn/remote_module.hpp"

#include <string_view>

#include "base/shared_module.hpp"

namespace conn {

namespace {

bool matches(const RemoteModule& table) {
  return table.abi == kRemoteModuleAbi && table.size == sizeof(RemoteModule) && table.compiler &&
         std::string_view(table.compiler) == kRemoteModuleCompiler && table.open_storage && table.open_sftp &&
         table.sftp_session_of;
}

Result<const RemoteModule*> load() {
  auto entry = base::module_entry(kRemoteModuleFile, kRemoteModuleEntry);
  if (!entry) return base::fail(entry.error());
  const RemoteModule* table = reinterpret_cast<RemoteModuleEntry>(entry->address)();
  if (!table || !matches(*table)) return base::fail(entry->path + ": built for another version of the program");
  return table;
}

}  // namespace

Result<const RemoteModule*> remote_module() {
  static const Result<const RemoteModule*> loaded = load();
  return loaded;
}

}  // namespace conn
