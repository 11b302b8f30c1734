#include "storage/not_found.hpp"

namespace storage {

bool is_not_found(std::string_view message) {
  static constexpr std::string_view kReason = ": not found";
  for (auto at = message.find(kReason); at != std::string_view::npos; at = message.find(kReason, at + 1)) {
    const std::string_view after = message.substr(at + kReason.size());
    if (after.empty() || after.starts_with(" (HTTP 404") || after.starts_with(" or not accessible (FTP 550)"))
      return true;
  }
  return false;
}

static constexpr std::string_view kNotAFolder = ": not a folder (HTTP ";

std::string not_a_folder(std::string_view path, int status) {
  return std::string(path) + std::string(kNotAFolder) + std::to_string(status) + ")";
}

bool is_not_a_folder(std::string_view message) {
  const auto at = message.rfind(kNotAFolder);
  return at != std::string_view::npos && message.ends_with(')') && message.find(')', at) == message.size() - 1;
}

}  // namespace storage
