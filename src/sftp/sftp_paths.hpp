#pragma once
// The paths an SFTP connection sends to its server and the key file it reads.
#include <string>
#include <string_view>

namespace sftp {

// The request path for `rest` inside a connection whose start folder is `root`:
// "<root>/<rest>" with the root's trailing and the rest's leading slashes removed; the
// root alone, the rest alone (relative to the login folder), or "." when both are empty.
// A root of slashes only means the login folder, never the server's top folder.
[[nodiscard]] std::string abs(std::string_view root, std::string_view rest);

// A leading "~/" replaced by $HOME (its trailing slashes removed); anything else, or an
// unset HOME, leaves the path as it is.
[[nodiscard]] std::string expand_tilde(std::string_view path);

}  // namespace sftp
