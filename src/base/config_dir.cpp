/*
 * Picks the configuration root from XDG_CONFIG_HOME or HOME, taking either only when it is an
 * absolute path, and makes the application's folder under it. Missing ancestors are created only
 * when the first mkdir finds a parent absent.
 */
#include "base/config_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/make_dirs.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"

namespace base {
namespace {

// The folder itself is private (0700); ancestors made on the way are 0755.
Status make_config_dir(const std::string& dir) {
  // An existing folder is accepted as it is, and its mode is left unchanged.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return fail(os_error_at(dir, errno));
  const auto parent = parent_of(dir);
  // A path with no parent to make cannot be created, so it is reported as the folder not existing.
  if (!parent || parent->empty()) return fail(os_error_at(dir, ENOENT));
  std::string failed_at;
  if (const int err = make_dirs(*parent, 0755, &failed_at); err != 0) return fail(os_error_at(failed_at, err));
  // Retried once the ancestors exist; EEXIST here covers the folder appearing in between.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return fail(os_error_at(dir, errno));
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
  if (auto made = make_config_dir(dir); !made) return fail(made.error());
  return dir;
}

}  // namespace base
