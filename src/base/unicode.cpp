#include "base/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include "base/ascii.hpp"
#include "base/result.hpp"
#include "base/shared_module.hpp"

// ICU's functions carry its version in their exported names (u_strToLower_72): the
// headers' renaming macros give the name this build was compiled against.
#define OVK_ICU_TEXT_(x) #x
#define OVK_ICU_TEXT(x) OVK_ICU_TEXT_(x)

namespace base {
namespace {

// ICU's case mapping is opened the first time a name that is not plain ASCII is lowered,
// not at every start: loading ICU costs more than most commands.
struct IcuCase {
  decltype(&::u_strFromUTF8WithSub) from_utf8;
  decltype(&::u_strToLower) lower;
  decltype(&::u_strToUTF8WithSub) to_utf8;
};

Result<IcuCase> open_icu() {
  auto lib = SharedModule::open("libicuuc.so." OVK_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM));
  if (!lib) return fail(lib.error());
  IcuCase icu{};
  std::string error;
  if (!lib->bind(OVK_ICU_TEXT(u_strFromUTF8WithSub), icu.from_utf8, error) ||
      !lib->bind(OVK_ICU_TEXT(u_strToLower), icu.lower, error) ||
      !lib->bind(OVK_ICU_TEXT(u_strToUTF8WithSub), icu.to_utf8, error)) {
    return fail(error);
  }
  return icu;
}

const Result<IcuCase>& icu_case() {
  static const Result<IcuCase> loaded = open_icu();
  return loaded;
}

// The root locale's full lower-case mapping; ill-formed UTF-8 becomes U+FFFD first.
std::string icu_lower(const IcuCase& icu, std::string_view utf8) {
  constexpr UChar32 kReplacement = 0xFFFD;
  const auto in_len = static_cast<int32_t>(utf8.size());
  // UTF-16 never needs more code units than UTF-8 has bytes.
  std::vector<UChar> wide(utf8.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  icu.from_utf8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, utf8.data(), in_len, kReplacement, nullptr,
                &status);
  if (U_FAILURE(status)) return ascii_lower(utf8);
  // Lowering may lengthen the text (U+0130 becomes two code points): asked again at the
  // size ICU names when the first guess is short.
  std::vector<UChar> lower(static_cast<std::size_t>(wide_len) + 8);
  status = U_ZERO_ERROR;
  int32_t lower_len = icu.lower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(static_cast<std::size_t>(lower_len));
    status = U_ZERO_ERROR;
    lower_len = icu.lower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "", &status);
  }
  if (U_FAILURE(status)) return ascii_lower(utf8);
  // A UTF-16 code unit never takes more than three bytes of UTF-8.
  std::string out(static_cast<std::size_t>(lower_len) * 3, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  icu.to_utf8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, kReplacement, nullptr,
              &status);
  if (U_FAILURE(status)) return ascii_lower(utf8);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

// The UTF-8 forms of the code points of the Unicode White_Space property beyond ASCII
// (the property has not changed since Unicode 6.3).
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// The length of the White_Space code point at the start of `text`, or 0 for none.
std::size_t white_space_at(std::string_view text) {
  const auto c = static_cast<unsigned char>(text.front());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2 || c > 0xE3) return 0;
  for (const std::string_view w : kWideWhiteSpace) {
    if (text.starts_with(w)) return w.size();
  }
  return 0;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    return ascii_lower(utf8);
  }
  // Without ICU (a broken installation) the ASCII letters are still lowered.
  const auto& icu = icu_case();
  if (!icu) return ascii_lower(utf8);
  return icu_lower(*icu, utf8);
}

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

std::string_view trim_white_space(std::string_view utf8) {
  // Every White_Space form begins with ASCII or a lead byte, never a continuation byte,
  // so a walk that steps one byte past anything else finds each one: ill-formed bytes
  // are not white space and stay, as do the parts of other characters.
  std::size_t start = utf8.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    if (const std::size_t w = white_space_at(utf8.substr(i))) {
      i += w;
      continue;
    }
    start = std::min(start, i);
    end = ++i;
  }
  if (start >= end) return utf8.substr(0, 0);
  return utf8.substr(start, end - start);
}

}  // namespace base
