#pragma once
// Percent-encoding for request paths and queries, and decoding of server hrefs.
#include <optional>
#include <string>
#include <string_view>

namespace storage {

// Every byte except A-Z a-z 0-9 "-" "." "_" "~" becomes "%XX" (upper-case hex); with
// `keep_slash`, "/" stays too.
[[nodiscard]] std::string percent_encode(std::string_view text, bool keep_slash);

// "%XX" sequences decoded; a malformed escape answers nothing.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

}  // namespace storage
