// make_secret_service: the Secret Service client, opened from the keyring module at the
// first question asked of it.
#include <mutex>
#include <string>
#include <string_view>

#include "base/shared_module.hpp"
#include "platform/linux/keyring_module.hpp"
#include "platform/linux/secret_service.hpp"

namespace platform::linux_impl {
namespace {

bool complete(const KeyringModule& table) { return table.open != nullptr; }

Result<const KeyringModule*> load() {
  return base::module_table<KeyringModule>(kKeyringModuleFile, kKeyringModuleEntry, kKeyringModuleAbi, complete);
}

// Opens the module's client once, at the first question; a module that cannot be opened
// answers every question with its failure.
class LazySecrets final : public Secrets {
 public:
  Result<std::string> read(const std::string& account) override {
    auto real = client();
    if (!real) return base::fail(real.error());
    return (*real)->read(account);
  }
  base::Status store(const std::string& account, std::string_view secret) override {
    auto real = client();
    if (!real) return base::fail(real.error());
    return (*real)->store(account, secret);
  }
  base::Status remove(const std::string& account) override {
    auto real = client();
    if (!real) return base::fail(real.error());
    return (*real)->remove(account);
  }
  bool exists(const std::string& account) override {
    auto real = client();
    return real && (*real)->exists(account);
  }

 private:
  Result<Secrets*> client() {
    static const Result<const KeyringModule*> module = load();
    if (!module) return base::fail(module.error());
    std::call_once(once_, [this] { real_ = (*module)->open(); });
    if (!real_) return base::fail("Secret Service: the keyring module made no client");
    return real_.get();
  }

  std::once_flag once_;
  std::shared_ptr<Secrets> real_;
};

}  // namespace

std::shared_ptr<Secrets> make_secret_service() { return std::make_shared<LazySecrets>(); }

}  // namespace platform::linux_impl
