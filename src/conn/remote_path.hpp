#pragma once
// "ovk://<id>/<path inside the connection>": taking remote paths apart and building them.
// Plain text work: no percent-encoding, no dot segments, no case folding.
#include <optional>
#include <string>
#include <string_view>

namespace conn {

struct RemotePath {
  std::string id;    // up to the first "/" after the prefix; may be empty
  std::string rest;  // after that "/", as given (further slashes included)
  friend bool operator==(const RemotePath&, const RemotePath&) = default;
};

// None when the path does not begin with "ovk://".
[[nodiscard]] std::optional<RemotePath> split(std::string_view path);
// "ovk://<id>/<rest without its leading slashes>".
[[nodiscard]] std::string join(std::string_view id, std::string_view rest);
// The parent folder, ending in "/"; none at a connection's root or for a local path.
[[nodiscard]] std::optional<std::string> parent(std::string_view path);

}  // namespace conn
