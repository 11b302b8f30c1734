/*
 * Turns a decoded picture into PNG bytes of a size-by-size square. fit_square either takes a
 * second reference to a picture that is already that size, or composites a scaled copy centred on
 * a transparent RGBA canvas; square_png then encodes the result and copies the bytes out before
 * the buffer is freed.
 */
#include "platform/linux/pixbuf_square.hpp"

#include <algorithm>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/pixbuf_api.hpp"

namespace platform::linux_impl {
namespace {

GObjectPtr<GdkPixbuf> fit_square(const PixbufApi& px, GdkPixbuf* src, int size) {
  const int w = px.get_width(src);
  const int h = px.get_height(src);
  // An exact fit is answered with a new reference to the caller's own picture, so no pixels are
  // copied.
  if (w == size && h == size) {
    // gdk-pixbuf is open, so GIO, which it needs, is loaded already.
    const auto gio = gio_api();
    if (!gio) return nullptr;
    return GObjectPtr<GdkPixbuf>(static_cast<GdkPixbuf*>((*gio)->object_ref(src)));
  }
  // The smaller ratio keeps the whole picture inside the square: 200x100 into 64 gives 0.32, so
  // 64x32 placed at (0,16). A smaller picture is scaled up the same way.
  const double scale = std::min(static_cast<double>(size) / w, static_cast<double>(size) / h);
  const int sw = std::max(1, static_cast<int>(w * scale + 0.5));
  const int sh = std::max(1, static_cast<int>(h * scale + 0.5));
  GObjectPtr<GdkPixbuf> canvas(px.make(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  if (!canvas) return nullptr;
  // Zero clears every channel, so the margins left by the centring stay transparent.
  px.fill(canvas.get(), 0);
  px.composite(src, canvas.get(), (size - sw) / 2, (size - sh) / 2, sw, sh, (size - sw) / 2.0, (size - sh) / 2.0, scale,
               scale, GDK_INTERP_BILINEAR, 255);
  return canvas;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> square_png(GdkPixbuf* picture, int size) {
  const PixbufApi* px = pixbuf_api();
  if (!px) return std::nullopt;
  GObjectPtr<GdkPixbuf> square = fit_square(*px, picture, size);
  if (!square) return std::nullopt;
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!px->save_to_buffer(square.get(), &buffer, &length, "png", nullptr, nullptr)) return std::nullopt;
  GCharPtr owned(buffer);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace platform::linux_impl
