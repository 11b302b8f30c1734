#include "base/exact_text.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace base {
namespace {

constexpr char32_t kEscapeBase = 0xF700;

// Bytes of one escape character: U+F780..U+F7FF is EF 9E 80..EF 9F BF.
bool is_escape_at(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size()) return false;
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  const auto b1 = static_cast<std::uint8_t>(s[i + 1]);
  const auto b2 = static_cast<std::uint8_t>(s[i + 2]);
  return b0 == 0xEF && (b1 == 0x9E || b1 == 0x9F) && b2 >= 0x80 && b2 <= 0xBF;
}

// The escape character of byte b (0x80..0xFF), as UTF-8.
void append_escape(std::string& out, std::uint8_t b) {
  const char32_t cp = kEscapeBase + b;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

// Length of the well-formed UTF-8 sequence at i, 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<std::uint8_t>(s[i]);
  const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  return is_valid_utf8(s.substr(i, n)) ? n : 0;
}

}  // namespace

bool is_own_exact_text(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return false;
  for (std::size_t i = bytes.find('\xEF'); i != std::string_view::npos; i = bytes.find('\xEF', i + 1))
    if (is_escape_at(bytes, i)) return false;
  return true;
}

std::string exact_text(std::string_view s) {
  if (is_own_exact_text(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() * 3);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = sequence_length(s, i);
    if (n == 0 || (n == 3 && is_escape_at(s, i))) {
      // An ill-formed byte, or (a whole escape character) its three bytes one by one.
      const std::size_t count = n == 0 ? 1 : 3;
      for (std::size_t k = 0; k < count; ++k) append_escape(out, static_cast<std::uint8_t>(s[i + k]));
      i += count;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string exact_bytes(std::string_view t) {
  // Every escape character begins with 0xEF.
  if (t.find('\xEF') == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    if (is_escape_at(t, i)) {
      const auto b1 = static_cast<std::uint8_t>(t[i + 1]);
      const auto b2 = static_cast<std::uint8_t>(t[i + 2]);
      const char32_t cp = 0xF000 | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
      out += static_cast<char>(cp - kEscapeBase);
      i += 3;
    } else {
      out += t[i];
      ++i;
    }
  }
  return out;
}

}  // namespace base
