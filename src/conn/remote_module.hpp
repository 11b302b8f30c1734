#pragma once
// The remote places' protocols (S3-compatible storage, FTP over TLS and WebDAV over
// libcurl; SFTP over libssh) are built into a module of their own, opened the first time
// a connection opens: a command that reaches no remote place never loads those
// libraries. The module hands this table through one C-linkage entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "conn/storage_settings.hpp"
#include "remote/place.hpp"
#include "sftp/session.hpp"

namespace conn {

// Raised whenever the table, or a type it carries, changes.
inline constexpr std::uint32_t kRemoteModuleAbi = 2;
inline constexpr const char* kRemoteModuleFile = "libovk-places.so";
inline constexpr const char* kRemoteModuleEntry = "ovk_remote_places";
// The compiler that built a side: the types crossing the table are C++ library types.
inline constexpr const char* kRemoteModuleCompiler = __VERSION__;

struct RemoteModule {
  std::uint32_t abi;
  std::size_t size;  // sizeof(RemoteModule) where the module was built
  const char* compiler;
  // An object-storage connection's place; failure: the storage layer's message.
  Result<remote::Shared> (*open_storage)(const StorageSettings& settings);
  // A new SFTP session's place, `root` its start folder; failure: the SFTP refusal.
  Result<remote::Shared> (*open_sftp)(std::string root, sftp::Target target);
  // The session behind a place open_sftp made; none for any other place.
  sftp::Shared (*sftp_session_of)(const remote::Place& place);
};

using RemoteModuleEntry = const RemoteModule* (*)();

// The module's table, opened once for the process. Failure: "<module path>: <the
// loader's text>", or "<module path>: built for another version of the program".
[[nodiscard]] Result<const RemoteModule*> remote_module();

}  // namespace conn
