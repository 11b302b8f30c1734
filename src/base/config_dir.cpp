#include "base/config_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/os_error.hpp"
#include "base/paths.hpp"

namespace base {
namespace {

Status make_dirs(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return fail(os_error_at(path, errno));
  const auto parent = parent_of(path);
  if (!parent || parent->empty()) return fail(os_error_at(path, ENOENT));
  if (auto made = make_dirs(*parent, 0755); !made) return made;
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return {};
  return fail(os_error_at(path, errno));
}

}  // namespace

Result<std::string> app_config_dir() {
  std::string root;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    root = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    root = join_path(home, ".config");
  } else {
    return fail("config dir: no home folder to hold the configuration (HOME is not set)");
  }
  const std::string dir = join_path(root, kAppIdentifier);
  if (auto made = make_dirs(dir, 0700); !made) return fail(made.error());
  return dir;
}

}  // namespace base
