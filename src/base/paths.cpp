/*
 * Splits and joins path text without touching the file system; both splitters apply trim_tail
 * first, so trailing separators and "." components never become a component.
 */
#include "base/paths.hpp"

namespace base {
namespace {

// Drops trailing separators and trailing "." components ("/a/b/./" -> "/a/b").
std::string_view trim_tail(std::string_view p) {
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // "/a/." loses its "." and loops again to strip the "/" left behind; a lone "." is kept.
    if (p.size() >= 2 && p.ends_with("/.")) {
      p.remove_suffix(1);
      continue;
    }
    return p;
  }
}

}  // namespace

std::optional<std::string> parent_of(std::string_view path) {
  const std::string_view p = trim_tail(path);
  if (p.empty() || p == "/") return std::nullopt;
  const auto slash = p.rfind('/');
  // A single relative name such as "a" has the empty string as its parent.
  if (slash == std::string_view::npos) return std::string();
  std::string_view head = p.substr(0, slash);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  // "//a" ends up here and yields "/" once its slashes are stripped.
  if (head.empty()) return std::string("/");
  return std::string(trim_tail(head));
}

std::optional<std::string> file_name_of(std::string_view path) {
  const std::string_view p = trim_tail(path);
  if (p.empty() || p == "/") return std::nullopt;
  const auto slash = p.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last == ".." || last == "." || last.empty()) return std::nullopt;
  return std::string(last);
}

std::string join_path(std::string_view base, std::string_view rel) {
  if (rel.starts_with('/') || base.empty()) return std::string(rel);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += rel;
  return out;
}

}  // namespace base
