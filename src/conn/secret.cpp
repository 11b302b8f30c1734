/*
 * Resolves a connection id to its secret-store entry, and wraps reads and existence checks so that
 * failures give empty text or false.
 */
#include "conn/secret.hpp"

namespace conn {

Result<SecretEntry> entry(platform::Secrets* store, std::string_view id) {
  if (id.empty()) return base::fail("A connection without an id has no secret");
  if (store == nullptr) return base::fail(std::string(kNoSecretStore));
  return SecretEntry(*store, std::string(id));
}

std::string get_secret(platform::Secrets* store, std::string_view id) {
  auto e = entry(store, id);
  if (!e) return {};
  auto secret = e->read();
  return secret ? std::move(*secret) : std::string();
}

bool has_secret(platform::Secrets* store, std::string_view id) {
  auto e = entry(store, id);
  if (!e) return false;
  // entry succeeded, so store is non-null here; exists is used so that nothing is read.
  return store->exists(std::string(id));
}

}  // namespace conn
