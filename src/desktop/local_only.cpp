/*
 * Checks that a path is absolute and has no NUL byte, and builds a file URI from such a path using
 * GLib.
 */
#include "desktop/local_only.hpp"

#include <glib.h>

#include <memory>

namespace desktop {

base::Status require_absolute(const std::string& path) {
  if (!path.starts_with('/')) return base::fail(path + ": not an absolute path");
  // A NUL byte would end the path early at c_str(), so the URI would name another file.
  if (path.find('\0') != std::string::npos) return base::fail(path + ": not a valid path");
  return {};
}

Result<std::string> file_uri(const std::string& path) {
  if (auto absolute = require_absolute(path); !absolute) return base::fail(absolute.error());
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
  if (!uri) return base::fail(path + ": no file URI for this path");
  return std::string(uri.get());
}

}  // namespace desktop
