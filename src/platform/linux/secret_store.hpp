#pragma once
#include <memory>

#include "platform/secrets.hpp"

namespace platform::linux_impl {

// The Secret Service client itself, inside the keyring module (make_secret_service opens
// it from there). Without a running keyring every read fails, every existence query is
// false and every store fails with libsecret's message.
[[nodiscard]] std::shared_ptr<Secrets> open_secret_store();

}  // namespace platform::linux_impl
