#pragma once
#include <memory>

#include "platform/secrets.hpp"

namespace platform::linux_impl {

// The session's Secret Service (a running keyring). Without one every read fails, every
// existence query is false and every store fails with libsecret's message.
[[nodiscard]] std::shared_ptr<Secrets> make_secret_service();

}  // namespace platform::linux_impl
