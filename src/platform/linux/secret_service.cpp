// Secrets in the freedesktop Secret Service through libsecret: schema and `service`
// attribute are the application's identifier, `account` is the connection id.
#include <libsecret/secret.h>

#include "base/config_dir.hpp"
#include "platform/linux/secret_store.hpp"

namespace platform::linux_impl {
namespace {

// Built once, on first use. Both attributes are strings, and the entry with a null name ends the
// list, so every lookup, store, clear and search below passes exactly these two names.
const SecretSchema* schema() {
  static const SecretSchema s = {base::kAppIdentifier,
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Owns a GError and turns it into the store's message.
struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() {
    if (error) g_error_free(error);
  }
  // The library's message when it has a non-empty one, otherwise the caller's wording.
  [[nodiscard]] std::string text(std::string_view otherwise) const {
    if (error && error->message && error->message[0]) return error->message;
    return std::string(otherwise);
  }
};

class SecretService final : public Secrets {
 public:
  Result<std::string> read(const std::string& account) override {
    ErrorSlot e;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &e.error, "service", base::kAppIdentifier, "account",
                                                account.c_str(), nullptr);
    // A null answer covers both a missing item and a failure. Only a failure fills the error, so a
    // missing item gets the fixed wording.
    if (secret == nullptr) return base::fail(e.text("No secret is stored for this connection"));
    // The secret is copied out, and the library's string is released at once with libsecret's own
    // function.
    std::string out(secret);
    secret_password_free(secret);
    return out;
  }

  base::Status store(const std::string& account, std::string_view secret) override {
    ErrorSlot e;
    const std::string label = "Orvane Kestrune connection " + account;
    // Copied so that the value handed to libsecret ends in a null, which a string_view does not
    // promise.
    const std::string value(secret);
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &e.error,
                                   "service", base::kAppIdentifier, "account", account.c_str(), nullptr);
    if (!ok) return base::fail(e.text("The secret could not be stored"));
    return {};
  }

  base::Status remove(const std::string& account) override {
    ErrorSlot e;
    secret_password_clear_sync(schema(), nullptr, &e.error, "service", base::kAppIdentifier, "account", account.c_str(),
                               nullptr);
    // Only the error is checked: the call also answers false when nothing matched, and that must
    // count as success for an absent item.
    if (e.error) return base::fail(e.text("The secret could not be removed"));
    return {};
  }

  bool exists(const std::string& account) override {
    ErrorSlot e;
    // Neither SECRET_SEARCH_LOAD_SECRETS nor SECRET_SEARCH_UNLOCK: attributes only, no prompt.
    GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &e.error, "service",
                                               base::kAppIdentifier, "account", account.c_str(), nullptr);
    const bool any = found != nullptr;
    // Every item found is released; an empty result is a null list, which this frees as an empty
    // one.
    g_list_free_full(found, g_object_unref);
    // A search that found items but still reported an error answers false too.
    return any && e.error == nullptr;
  }
};

}  // namespace

// Each call makes a new client. It holds no state, so separate instances behave alike.
std::shared_ptr<Secrets> open_secret_store() { return std::make_shared<SecretService>(); }

}  // namespace platform::linux_impl
