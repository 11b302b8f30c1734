/*
 * Builds error messages that read the same in any locale: the untranslated errno description plus
 * its number, optionally after a subject.
 */
#include "base/os_error.hpp"

#include <cstring>

namespace base {

std::string os_error_text(int err) {
  // strerrordesc_np never translates; strerror follows LC_MESSAGES.
  const char* desc = ::strerrordesc_np(err);
  // An unrecognised number still yields text, such as "Unknown error 9999 (os error 9999)".
  std::string text = desc ? desc : "Unknown error " + std::to_string(err);
  text += " (os error ";
  text += std::to_string(err);
  text += ')';
  return text;
}

std::string os_error_at(std::string_view what, int err) {
  std::string text(what);
  text += ": ";
  text += os_error_text(err);
  return text;
}

}  // namespace base
