/*
 * Resolves the /proc/self/exe link once into a function-local static, so every later call returns
 * that first reading.
 */
#include "shell/installed_exe.hpp"

#include <unistd.h>

#include <climits>

namespace shell {

const std::string& installed_executable() {
  static const std::string path = [] {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }();
  return path;
}

}  // namespace shell
