#pragma once
// Small pictures written by gdk-pixbuf, and a PNG check, for the clipboard tests.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace image_fixtures {

// Writes a width × height picture in `format` ("png", "jpeg", "bmp", ...).
inline bool write_image(const std::string& path, const char* format, int width, int height) {
  GdkPixbuf* raw = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  if (!raw) return false;
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(raw, &g_object_unref);
  gdk_pixbuf_fill(raw, 0x3366ccff);
  return gdk_pixbuf_save(raw, path.c_str(), format, nullptr, nullptr) != FALSE;
}

// The size of a PNG picture, or nullopt when the bytes are not one.
inline std::optional<std::pair<int, int>> png_size(const std::string& bytes) {
  if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt;
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new_with_type("png", nullptr),
                                                                     &g_object_unref);
  const bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                          nullptr) != FALSE;
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !ok) return std::nullopt;
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!p) return std::nullopt;
  return std::make_pair(gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p));
}

}  // namespace image_fixtures
