/*
 * Splits archive path notation into the archive file's path and its normalised inner path, from
 * text alone.
 */
#include "archive/split_virtual.hpp"

#include <algorithm>

#include "base/path_kinds.hpp"

namespace archive {

std::string normalise_inner(std::string_view inner) {
  while (!inner.empty() && (inner.front() == '/' || inner.front() == '\\')) inner.remove_prefix(1);
  std::string out(inner);
  std::ranges::replace(out, '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<VirtualPath> split_virtual(std::string_view path) {
  const auto bang = base::archive_separator(path);
  if (bang == std::string_view::npos) return std::nullopt;
  return VirtualPath{std::string(path.substr(0, bang)), normalise_inner(path.substr(bang + 1))};
}

}  // namespace archive
