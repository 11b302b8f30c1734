#pragma once
// The zip reader's message forms. Callers put "<archive>: " or "<name>: " in front
// where the message names an object.
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace archive {

inline constexpr std::string_view kNotFoundInArchive = "specified file not found in archive";
inline constexpr std::string_view kPasswordRequired = "Password required to decrypt file";

// A place inside an archive that no entry names or lies below, as the path gave it.
[[nodiscard]] inline std::string not_in_archive(std::string_view inner) {
  return "Not found in archive: " + std::string(inner);
}

[[nodiscard]] inline std::string invalid_zip(std::string_view detail) {
  return "invalid Zip archive: " + std::string(detail);
}
[[nodiscard]] inline std::string unsupported_zip(std::string_view detail) {
  return "unsupported Zip archive: " + std::string(detail);
}
[[nodiscard]] inline std::string zip_io_error(int err) { return "i/o error: " + base::os_error_text(err); }
[[nodiscard]] inline std::string method_not_supported(unsigned method) {
  return "compression method not supported: " + std::to_string(method);
}

}  // namespace archive
