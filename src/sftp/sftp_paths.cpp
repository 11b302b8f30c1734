/*
 * Builds the path strings sent to the server: a start folder joined with a relative rest, and a
 * leading home marker expanded.
 */
#include "sftp/sftp_paths.hpp"

#include <cstdlib>

#include "base/utf8.hpp"

namespace sftp {

std::string abs(std::string_view root, std::string_view rest) {
  while (root.ends_with('/')) root.remove_suffix(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // For example, abs("/", "") strips the root to empty and gives ".".
  if (root.empty()) return rest.empty() ? std::string(".") : std::string(rest);
  if (rest.empty()) return std::string(root);
  std::string out(root);
  out += '/';
  out += rest;
  return out;
}

std::string expand_tilde(std::string_view path) {
  if (!path.starts_with("~/")) return std::string(path);
  const char* home = std::getenv("HOME");
  if (home == nullptr || !base::is_valid_utf8(home)) return std::string(path);
  std::string_view h(home);
  while (h.ends_with('/')) h.remove_suffix(1);
  std::string out(h);
  out += '/';
  out += path.substr(2);
  return out;
}

}  // namespace sftp
