/*
 * Checks whether bytes are well-formed UTF-8 and, when they are not, rebuilds them with U+FFFD in
 * place of each maximal invalid subsequence. Both public functions walk the text through
 * valid_sequence, which judges one sequence at a given index and reports how far to skip when it
 * is bad.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace base {
namespace {

// Length of the valid sequence starting at i, or 0 when it is invalid; for an invalid
// one, `bad` is the length of its maximal subpart (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  // The second byte's range narrows for four leads: E0 and F0 reject overlong forms, ED rejects
  // surrogates, F4 rejects code points above U+10FFFF; later bytes keep 80 to BF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end is invalid, and `bad` covers what matched so far: for E0 A0 at
    // the end, k=1 passes with bad=2, then k=2 returns 0, so one U+FFFD replaces both bytes.
    if (i + k >= s.size()) return 0;
    const std::uint8_t t = b(i + k);
    const std::uint8_t l = (k == 1) ? lo : 0x80;
    const std::uint8_t h = (k == 1) ? hi : 0xBF;
    if (t < l || t > h) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = valid_sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  // Valid input is copied whole, so the byte-by-byte rebuild below only runs on text that needs
  // it.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    const std::size_t n = valid_sequence(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace base
