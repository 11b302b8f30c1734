#pragma once
// A connection's secret (password, key passphrase or secret access key) in the desktop's
// secret store, addressed by the connection's id.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/secrets.hpp"

namespace conn {

// The store's item for one connection id; it need not exist yet.
class SecretEntry {
 public:
  SecretEntry(platform::Secrets& store, std::string account) : store_(&store), account_(std::move(account)) {}

  [[nodiscard]] Result<std::string> read() const { return store_->read(account_); }
  [[nodiscard]] base::Status set(std::string_view secret) const { return store_->store(account_, secret); }
  [[nodiscard]] base::Status remove() const { return store_->remove(account_); }

 private:
  platform::Secrets* store_;
  std::string account_;
};

inline constexpr std::string_view kNoSecretStore = "No secret store is available";

// The entry of `id`; an empty id is refused (it would address every connection's item).
// `store` may be null when no secret store was registered.
[[nodiscard]] Result<SecretEntry> entry(platform::Secrets* store, std::string_view id);

// The secret, or the empty text on any failure (absent, store missing or locked).
[[nodiscard]] std::string get_secret(platform::Secrets* store, std::string_view id);

// Whether an item exists for the id, never reading it or unlocking anything.
[[nodiscard]] bool has_secret(platform::Secrets* store, std::string_view id);

}  // namespace conn
