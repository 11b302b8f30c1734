// PNG re-encoding with gdk-pixbuf's loaders; safe off the main thread.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/image_png.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/pixbuf_api.hpp"

namespace platform {

std::optional<std::string> encode_png(std::string_view image) {
  using linux_impl::GCharPtr;
  using linux_impl::GObjectPtr;
  const linux_impl::PixbufApi* px = linux_impl::pixbuf_api();
  if (!px) return std::nullopt;
  GObjectPtr<GdkPixbufLoader> loader(px->loader_new());
  const bool fed =
      px->loader_write(loader.get(), reinterpret_cast<const guchar*>(image.data()), image.size(), nullptr) != FALSE;
  // Closed in every case: an unclosed loader warns when it is finalised.
  const bool closed = px->loader_close(loader.get(), nullptr) != FALSE;
  if (!fed || !closed) return std::nullopt;
  GdkPixbuf* picture = px->loader_get_pixbuf(loader.get());  // owned by the loader
  if (!picture) return std::nullopt;
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!px->save_to_buffer(picture, &buffer, &length, "png", nullptr, nullptr)) return std::nullopt;
  GCharPtr owned(buffer);
  return std::string(buffer, length);
}

}  // namespace platform
