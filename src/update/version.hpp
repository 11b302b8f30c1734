#pragma once
// Version text "major.minor.patch[-pre][+build]" and its precedence order.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};

[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers first, then a release above any pre-release of it, then the
// pre-release identifiers (numeric ones below text ones); the build part is ignored.
[[nodiscard]] std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace update
