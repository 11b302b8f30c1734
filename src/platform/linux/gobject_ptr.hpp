#pragma once
// Owning pointers for the GLib and GObject values the Linux facilities hold.
#include <glib.h>

#include <memory>

#include <glib-object.h>

#include "platform/linux/gio_api.hpp"

namespace platform::linux_impl {

// Through the GIO table: an object exists only once GObject is loaded (by the table, or
// by a library opened as pixbuf_api() opens gdk-pixbuf, which needs GIO itself), so the
// table opens here, already loaded, whenever there is something to release.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (const auto gio = gio_api()) (*gio)->object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace platform::linux_impl
