/*
 * Loads the remote places module's table on the first call; every later call returns that first
 * result, whether table or failure.
 */
#include "conn/remote_module.hpp"

#include "base/shared_module.hpp"

namespace conn {

namespace {

// The table is usable only with all three function pointers set.
bool complete(const RemoteModule& table) { return table.open_storage && table.open_sftp && table.sftp_session_of; }

Result<const RemoteModule*> load() {
  return base::module_table<RemoteModule>(kRemoteModuleFile, kRemoteModuleEntry, kRemoteModuleAbi, complete);
}

}  // namespace

Result<const RemoteModule*> remote_module() {
  static const Result<const RemoteModule*> loaded = load();
  return loaded;
}

}  // namespace conn
