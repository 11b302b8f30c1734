/*
 * Turns an absolute local path into a file URI with GLib's g_filename_to_uri, freeing its result
 * through a unique_ptr whose deleter is g_free.
 */
#include "desktop/file_uri.hpp"

#include <glib.h>

#include <memory>

#include "base/path_kinds.hpp"

namespace desktop {

Result<std::string> file_uri(const std::string& path) {
  if (auto absolute = base::require_absolute(path); !absolute) return base::fail(absolute.error());
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
  if (!uri) return base::fail(path + ": no file URI for this path");
  return std::string(uri.get());
}

}  // namespace desktop
