/*
 * Writes the not-a-folder failure text and recognizes it again from a message.
 */
#include "storage/not_found.hpp"

namespace storage {

static constexpr std::string_view kNotAFolder = ": not a folder (HTTP ";

std::string not_a_folder(std::string_view path, int status) {
  return std::string(path) + std::string(kNotAFolder) + std::to_string(status) + ")";
}

// The marker must be followed by one ")" that ends the message, as in "x: not a folder (HTTP
// 409)".
bool is_not_a_folder(std::string_view message) {
  const auto at = message.rfind(kNotAFolder);
  return at != std::string_view::npos && message.ends_with(')') && message.find(')', at) == message.size() - 1;
}

}  // namespace storage
