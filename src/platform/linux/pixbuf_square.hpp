#pragma once
// Application icons as the page shows them: a picture scaled down to fit a square,
// centred on a transparent canvas, as PNG bytes. gdk-pixbuf only; any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace platform::linux_impl {

[[nodiscard]] std::optional<std::vector<std::uint8_t>> square_png(GdkPixbuf* picture, int size);

}  // namespace platform::linux_impl
