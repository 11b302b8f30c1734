#pragma once
#include <string>
#include <string_view>

namespace mounts {

// The message with every occurrence of the secret, as typed and percent-encoded,
// replaced by "***": a server or daemon that echoes an address or a login back must not
// carry the password into a message the page shows.
[[nodiscard]] std::string redact(std::string message, std::string_view secret);

}  // namespace mounts
