// PNG re-encoding with gdk-pixbuf's loaders; safe off the main thread.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/image_png.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace platform {

std::optional<std::string> encode_png(std::string_view image) {
  using linux_impl::GCharPtr;
  using linux_impl::GObjectPtr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  const bool fed = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(image.data()), image.size(),
                                           nullptr) != FALSE;
  // Closed in every case: an unclosed loader warns when it is finalised.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
  if (!fed || !closed) return std::nullopt;
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!picture) return std::nullopt;
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(picture, &buffer, &length, "png", nullptr, nullptr)) return std::nullopt;
  GCharPtr owned(buffer);
  return std::string(buffer, length);
}

}  // namespace platform
