#pragma once
// The Secret Service client (libsecret and the libraries it needs) is built into a
// module of its own, opened the first time a secret is asked for: a command that needs
// none never loads it. The module hands this table through one C-linkage entry.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/secrets.hpp"

namespace platform::linux_impl {

// Raised whenever the table, or a type it carries, changes.
inline constexpr std::uint32_t kKeyringModuleAbi = 2;
inline constexpr const char* kKeyringModuleFile = "libovk-keyring.so";
inline constexpr const char* kKeyringModuleEntry = "ovk_keyring";
// The compiler that built a side: the types crossing the table are C++ library types.
inline constexpr const char* kKeyringModuleCompiler = __VERSION__;

struct KeyringModule {
  std::uint32_t abi;
  std::size_t size;  // sizeof(KeyringModule) where the module was built
  const char* compiler;
  std::shared_ptr<Secrets> (*open)();
};

using KeyringModuleEntry = const KeyringModule* (*)();

}  // namespace platform::linux_impl
