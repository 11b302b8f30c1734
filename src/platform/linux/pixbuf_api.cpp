#include "platform/linux/pixbuf_api.hpp"

#include <optional>
#include <string>

#include "base/shared_module.hpp"

namespace platform::linux_impl {
namespace {

constexpr const char* kLibrary = "libgdk_pixbuf-2.0.so.0";

template <class F>
bool resolve(const base::SharedModule& lib, const char* name, F& out) {
  auto f = lib.function<F>(name);
  if (!f) return false;
  out = *f;
  return true;
}

std::optional<PixbufApi> open_api() {
  auto lib = base::SharedModule::open(kLibrary);
  if (!lib) return std::nullopt;
  PixbufApi api{};
  const bool all = resolve(*lib, "gdk_pixbuf_get_width", api.get_width) &&
                   resolve(*lib, "gdk_pixbuf_get_height", api.get_height) &&
                   resolve(*lib, "gdk_pixbuf_new", api.make) && resolve(*lib, "gdk_pixbuf_fill", api.fill) &&
                   resolve(*lib, "gdk_pixbuf_composite", api.composite) &&
                   resolve(*lib, "gdk_pixbuf_save_to_buffer", api.save_to_buffer) &&
                   resolve(*lib, "gdk_pixbuf_new_from_file_at_size", api.new_from_file_at_size) &&
                   resolve(*lib, "gdk_pixbuf_loader_new", api.loader_new) &&
                   resolve(*lib, "gdk_pixbuf_loader_write", api.loader_write) &&
                   resolve(*lib, "gdk_pixbuf_loader_close", api.loader_close) &&
                   resolve(*lib, "gdk_pixbuf_loader_get_pixbuf", api.loader_get_pixbuf);
  if (!all) return std::nullopt;
  // The library stays mapped once its handle goes (SharedModule never unloads).
  return api;
}

}  // namespace

const PixbufApi* pixbuf_api() {
  static const std::optional<PixbufApi> api = open_api();
  return api ? &*api : nullptr;
}

}  // namespace platform::linux_impl
