#pragma once
// Percent-encoding of URL parts and its decoding. Encoders differ only in which
// punctuation they leave as it is, so the set is the caller's to name.
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The punctuation left unencoded besides the ASCII letters and digits.
// RFC 3986's unreserved characters: user names, passwords, query keys and values.
inline constexpr std::string_view kUriUnreserved = "-._~";
// The same with "/" kept, for a path whose segments are already separated.
inline constexpr std::string_view kUriPathUnreserved = "-._~/";
// What the page's encodeURIComponent leaves, so the core writes the URLs the page would.
inline constexpr std::string_view kComponentUnreserved = "-_.!~*'()";

// Every byte except ASCII letters, digits and the bytes of `keep` as "%XX", upper-case
// hex digits.
[[nodiscard]] std::string percent_encode(std::string_view text, std::string_view keep);

// "%XX" escapes decoded (either case of hex digit); a malformed escape answers nothing.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

// "%XX" escapes decoded; a "%" not followed by two hex digits stays as it is.
[[nodiscard]] std::string percent_decode_lenient(std::string_view text);

}  // namespace base
