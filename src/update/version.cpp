/*
 * Parses semantic-version text into a Version and orders two versions. parse_version checks and
 * drops the build part after '+', splits the pre-release off at the first '-', reads exactly three
 * dot-separated numbers, then splits the pre-release into identifiers. compare walks major, minor
 * and patch, then those identifiers. The helpers enforce no leading zeros, digits only, and the
 * allowed character set.
 */
#include "update/version.hpp"

#include <charconv>

namespace update {
namespace {

// Rejects empty text, leading zeros such as "01" (but not "0"), and values too large for unsigned
// long long, for which from_chars reports an error.
std::optional<unsigned long long> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  unsigned long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // Each dot-separated build identifier must be non-empty and use only letters, digits or '-', so
  // "1.0.0+" and "1.0.0+a..b" fail; the build part is then dropped.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (std::size_t start = 0;;) {
      const auto dot = build.find('.', start);
      if (!identifier_chars(build.substr(start, dot - start))) return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Only the first '-' splits, so "1.0.0-rc-1" has the pre-release "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  Version v;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(start, dot - start));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    start = dot + 1;
  }
  for (std::size_t s = 0; !pre.empty();) {
    const auto dot = pre.find('.', s);
    std::string_view id = pre.substr(s, dot - s);
    // Numeric identifiers follow number's rules, so "rc.01" fails while "rc.1" and "alpha-01"
    // pass.
    if (!identifier_chars(id) || (all_digits(id) && !number(id))) return std::nullopt;
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s = dot + 1;
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  // A release outranks its own pre-releases: 1.0.0 > 1.0.0-rc.1.
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      // Numeric identifiers compare by value, so rc.2 < rc.10.
      if (auto c = *number(x) <=> *number(y); c != 0) return c;
    } else if (nx != ny) {
      // A numeric identifier ranks below a text one: 1.0.0-1 < 1.0.0-alpha.
      return nx ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When every shared identifier is equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace update
