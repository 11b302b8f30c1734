/*
 * Loads gdk-pixbuf at run time and binds the functions the Linux code draws icons with into one
 * PixbufApi table. pixbuf_api() opens the library the first time it is asked and hands out the
 * same table afterwards. A library that is missing, or lacks any single function, leaves it null
 * for the whole process, so callers test for null each time, as icon_png does.
 */
#include "platform/linux/pixbuf_api.hpp"

#include <optional>
#include <string>

#include "base/shared_module.hpp"

namespace platform::linux_impl {
namespace {

constexpr const char* kLibrary = "libgdk_pixbuf-2.0.so.0";

// The binds are chained with &&, so binding stops at the first missing symbol and the table is
// never returned half filled.
std::optional<PixbufApi> open_api() {
  auto lib = base::SharedModule::open(kLibrary);
  if (!lib) return std::nullopt;
  PixbufApi api{};
  std::string error;  // unused: a library that cannot be opened whole is as absent
  const bool all = lib->bind("gdk_pixbuf_get_width", api.get_width, error) &&
                   lib->bind("gdk_pixbuf_get_height", api.get_height, error) &&
                   lib->bind("gdk_pixbuf_new", api.make, error) && lib->bind("gdk_pixbuf_fill", api.fill, error) &&
                   lib->bind("gdk_pixbuf_composite", api.composite, error) &&
                   lib->bind("gdk_pixbuf_save_to_buffer", api.save_to_buffer, error) &&
                   lib->bind("gdk_pixbuf_new_from_file_at_size", api.new_from_file_at_size, error) &&
                   lib->bind("gdk_pixbuf_loader_new", api.loader_new, error) &&
                   lib->bind("gdk_pixbuf_loader_write", api.loader_write, error) &&
                   lib->bind("gdk_pixbuf_loader_close", api.loader_close, error) &&
                   lib->bind("gdk_pixbuf_loader_get_pixbuf", api.loader_get_pixbuf, error);
  if (!all) return std::nullopt;
  // The library stays mapped once its handle goes (SharedModule never unloads).
  return api;
}

}  // namespace

const PixbufApi* pixbuf_api() {
  // A function-local static is initialised once, and thread-safely since C++11, so a failed open
  // is not retried on later calls.
  static const std::optional<PixbufApi> api = open_api();
  return api ? &*api : nullptr;
}

}  // namespace platform::linux_impl
