/*
 * Turns a zip entry's stored name into UTF-8 and checks it as a relative path. changed_entry_name
 * picks the text to use, or returns nothing when the stored bytes already serve. check_entry_name
 * then refuses absolute, escaping or malformed names and folds "." segments out. The two are
 * separate calls that share no state.
 */
#include "archive/entry_names.hpp"

#include <zlib.h>

#include <array>
#include <optional>

#include "archive/zip_fields.hpp"
#include "base/utf8.hpp"

namespace archive {
namespace {

// Indexed by byte minus 0x80, it maps each byte from 0x80 to 0xFF to the code point that
// cp437_to_utf8 writes for it.
constexpr std::array<char32_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes one, two or three bytes; the callers here pass it only ASCII values or entries of the
// table above.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr std::uint16_t kUtf8NameFlag = 1u << 11;
constexpr std::uint16_t kUnicodePathTag = 0x7075;

// The UTF-8 name of a Unicode Path field that belongs to these stored bytes, or nothing.
std::optional<std::string> unicode_path(std::string_view stored, std::span<const std::uint8_t> extra) {
  const auto field = find_extra(extra, kUnicodePathTag);
  // The field must hold a version byte of 1 and a four-byte CRC before the name. A shorter field,
  // or one with another version, is ignored.
  if (!field || field->size() < 5 || (*field)[0] != 1) return std::nullopt;
  const std::uint32_t crc = le32(field->data() + 1);
  const auto actual = ::crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
  // A CRC that differs from the stored name's shows that the field no longer matches these bytes,
  // so the stored name is used instead.
  if (crc != actual) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(field->data() + 5), field->size() - 5);
  if (!base::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b < 0x80 ? char32_t{b} : kCp437High[b - 0x80]);
  }
  return out;
}

// Returns nothing when the stored bytes can be used unchanged. A matching Unicode Path field wins
// first, then the UTF-8 flag; last, CP437 applies when any byte is 0x80 or above. A flagless name
// like "docs/a.txt" returns nothing.
std::optional<std::string> changed_entry_name(std::string_view stored, std::uint16_t flags,
                                              std::span<const std::uint8_t> central_extra) {
  if (!central_extra.empty()) {
    if (auto name = unicode_path(stored, central_extra)) return name;
  }
  if (flags & kUtf8NameFlag) {
    if (base::is_valid_utf8(stored)) return std::nullopt;
    // With the flag set but bytes that are not valid UTF-8, the name goes to lossy_utf8 rather
    // than being read as CP437.
    return base::lossy_utf8(stored);
  }
  for (const char ch : stored) {
    if (static_cast<unsigned char>(ch) >= 0x80) return cp437_to_utf8(stored);
  }
  return std::nullopt;
}

namespace {

bool is_drive_letter(std::string_view segment) {
  return segment.size() == 2 && segment[1] == ':' &&
         ((segment[0] >= 'A' && segment[0] <= 'Z') || (segment[0] >= 'a' && segment[0] <= 'z'));
}

}  // namespace

// Returns plain when the name can be used as it is, folded with the cleaned name in out, and
// refused otherwise; out is written only on folded.
NameVerdict check_entry_name(std::string_view name, std::string& out) {
  if (name.find('\0') != std::string_view::npos) return NameVerdict::refused;
  std::string_view body = name;
  while (body.ends_with('/')) body.remove_suffix(1);
  if (body.empty()) return NameVerdict::refused;
  const bool folder = body.size() < name.size();
  bool dots = false;
  bool last_dot = false;
  // The condition pos <= body.size() lets the last segment, which has no slash after it, be
  // checked; pos then becomes size + 1 and the loop stops. An empty segment comes from a leading
  // or doubled slash, so "/etc" and "a//b" are refused.
  for (std::size_t pos = 0; pos <= body.size();) {
    auto end = body.find('/', pos);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view seg = body.substr(pos, end - pos);
    if (seg.empty() || seg == ".." || is_drive_letter(seg)) return NameVerdict::refused;
    last_dot = seg == ".";
    dots = dots || last_dot;
    pos = end + 1;
  }
  // Without "." segments, the caller keeps the name exactly as it was stored.
  if (!dots) return NameVerdict::plain;
  out.clear();
  for (std::size_t pos = 0; pos <= body.size();) {
    auto end = body.find('/', pos);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view seg = body.substr(pos, end - pos);
    if (seg != ".") {
      if (!out.empty()) out += '/';
      out += seg;
    }
    pos = end + 1;
  }
  // A name made only of "." segments, such as "./.", folds to nothing and is refused.
  if (out.empty()) return NameVerdict::refused;
  // Restores the folder mark: "a/./b/" gives "a/b/", and "a/." gives "a/", because its last
  // segment named the folder itself.
  if (folder || last_dot) out += '/';
  return NameVerdict::folded;
}

}  // namespace archive
