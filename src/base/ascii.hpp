#pragma once
// ASCII-only case folding, for the words of protocols and formats (header names, URL
// schemes, file extensions, key names), where "I" is always "i" whatever the locale and
// bytes outside ASCII are left alone. Text a user reads and sorts goes through to_lower
// (base/unicode.hpp) instead.
#include <string>
#include <string_view>

namespace base {

[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

[[nodiscard]] constexpr bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

[[nodiscard]] constexpr bool ascii_starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_equal_nocase(text.substr(0, prefix.size()), prefix);
}

[[nodiscard]] constexpr bool ascii_ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_equal_nocase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace base
