#include "archive/split_virtual.hpp"

#include <algorithm>

namespace archive {
namespace {

bool ends_with_zip(std::string_view s) {
  if (s.size() < 4) return false;
  std::string tail(s.substr(s.size() - 4));
  std::ranges::transform(tail, tail.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return tail == ".zip";
}

}  // namespace

std::string normalise_inner(std::string_view inner) {
  while (!inner.empty() && (inner.front() == '/' || inner.front() == '\\')) inner.remove_prefix(1);
  std::string out(inner);
  std::ranges::replace(out, '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<VirtualPath> split_virtual(std::string_view path) {
  const auto bang = path.find('!');
  if (bang == std::string_view::npos) return std::nullopt;
  const std::string_view archive_part = path.substr(0, bang);
  if (!ends_with_zip(archive_part)) return std::nullopt;
  return VirtualPath{std::string(archive_part), normalise_inner(path.substr(bang + 1))};
}

}  // namespace archive
