#include "conn/remote_path.hpp"

#include "base/path_kinds.hpp"

namespace conn {

std::optional<RemotePath> split(std::string_view path) {
  if (!base::is_remote(path)) return std::nullopt;
  const std::string_view tail = path.substr(base::kRemotePrefix.size());
  const auto slash = tail.find('/');
  if (slash == std::string_view::npos) return RemotePath{std::string(tail), {}};
  return RemotePath{std::string(tail.substr(0, slash)), std::string(tail.substr(slash + 1))};
}

std::string join(std::string_view id, std::string_view rest) {
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::string out(base::kRemotePrefix);
  out += id;
  out += '/';
  out += rest;
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  auto parts = split(path);
  if (!parts) return std::nullopt;
  std::string_view rest = parts->rest;
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos) return join(parts->id, "");
  return join(parts->id, std::string(rest.substr(0, slash)) + "/");
}

}  // namespace conn
