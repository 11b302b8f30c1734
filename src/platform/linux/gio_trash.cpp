// The freedesktop Trash through GIO: the item is renamed into the Trash folder of its
// file system (the home Trash, or the volume's .Trash-<uid>) with its .trashinfo record.
// A volume without a usable Trash refuses; nothing is ever deleted instead.
#include <memory>
#include <string_view>

#include "platform/linux/gio_api.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/trash.hpp"

namespace platform {
namespace {

using linux_impl::GErrorPtr;
using linux_impl::GObjectPtr;

// GIO's messages often read "Error trashing file <path>: <cause>"; keep only the cause,
// since callers name the path themselves.
std::string cause_of(std::string_view message, const std::string& path) {
  char* display = g_filename_display_name(path.c_str());
  const std::string shown = display != nullptr ? display : path;
  g_free(display);
  for (const std::string& name : {path, shown}) {
    const std::string marker = name + ": ";
    if (const auto at = message.find(marker); at != std::string_view::npos) {
      return std::string(message.substr(at + marker.size()));
    }
  }
  return std::string(message);
}

class GioTrash final : public Trash {
 public:
  base::Status move_to_trash(const std::string& path) override {
    const auto api = linux_impl::gio_api();
    if (!api) return base::fail(api.error());
    const linux_impl::GioApi& gio = **api;
    const GObjectPtr<GFile> file(gio.file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    if (gio.file_trash(file.get(), nullptr, &raw)) return {};
    const GErrorPtr error(raw);
    return base::fail(cause_of(error ? error->message : "could not move to the Trash", path));
  }
};

}  // namespace

std::shared_ptr<Trash> make_desktop_trash() { return std::make_shared<GioTrash>(); }

}  // namespace platform
