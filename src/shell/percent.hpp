#pragma once
#include <string>
#include <string_view>

namespace shell {

// Decodes "%XX" escapes; a "%" not followed by two hex digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Encodes every byte except the unreserved ones (A-Z a-z 0-9 - _ . ! ~ * ' ( )), as the
// page's encodeURIComponent does.
[[nodiscard]] std::string percent_encode_component(std::string_view text);

}  // namespace shell
