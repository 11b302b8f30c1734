#pragma once
#include <memory>

#include "platform/secrets.hpp"

namespace platform::linux_impl {

// The session's Secret Service (a running keyring). Without one every read fails, every
// existence query is false and every store fails with libsecret's message. The client is
// in the keyring module (keyring_module.hpp), opened at the first question; when the
// module cannot be opened, every read, store and removal fails with
// "<module path>: <the loader's text>" and every existence query is false.
[[nodiscard]] std::shared_ptr<Secrets> make_secret_service();

}  // namespace platform::linux_impl
