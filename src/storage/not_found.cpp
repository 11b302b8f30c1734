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

}  // namespace storage
