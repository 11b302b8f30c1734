/*
 * Picks the first folder shown: HOME, then USERPROFILE, when set and valid UTF-8, else the root.
 */
#include "fs/start_path.hpp"

#include <cstdlib>

#include "base/utf8.hpp"

namespace fs {

std::string start_path() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* v = std::getenv(name); v != nullptr && base::is_valid_utf8(v)) return v;
  }
  return "/";
}

}  // namespace fs
