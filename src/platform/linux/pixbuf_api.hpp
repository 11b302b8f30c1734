#pragma once
// gdk-pixbuf (and the image libraries it brings) is opened when the first picture is
// made rather than at every start: by its library name, through the system's own search,
// as a link-time dependency would be. Only its headers are compiled against.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace platform::linux_impl {

struct PixbufApi {
  decltype(&::gdk_pixbuf_get_width) get_width;
  decltype(&::gdk_pixbuf_get_height) get_height;
  decltype(&::gdk_pixbuf_new) make;
  decltype(&::gdk_pixbuf_fill) fill;
  decltype(&::gdk_pixbuf_composite) composite;
  decltype(&::gdk_pixbuf_save_to_buffer) save_to_buffer;
  decltype(&::gdk_pixbuf_new_from_file_at_size) new_from_file_at_size;
  decltype(&::gdk_pixbuf_loader_new) loader_new;
  decltype(&::gdk_pixbuf_loader_write) loader_write;
  decltype(&::gdk_pixbuf_loader_close) loader_close;
  decltype(&::gdk_pixbuf_loader_get_pixbuf) loader_get_pixbuf;
};

// The library's functions, opened once for the process; null when it cannot be opened
// (every picture is then absent, as for a picture that cannot be decoded).
[[nodiscard]] const PixbufApi* pixbuf_api();

}  // namespace platform::linux_impl
