// The keyring module's one entry (see keyring_module.hpp). Built only into the module,
// with the Secret Service client.
#include "platform/linux/keyring_module.hpp"
#include "platform/linux/secret_store.hpp"

namespace {

constexpr platform::linux_impl::KeyringModule kTable{
    platform::linux_impl::kKeyringModuleAbi, sizeof(platform::linux_impl::KeyringModule),
    platform::linux_impl::kKeyringModuleCompiler, &platform::linux_impl::open_secret_store};

}  // namespace

extern "C" __attribute__((visibility("default"))) const platform::linux_impl::KeyringModule* ovk_keyring() {
  return &kTable;
}
