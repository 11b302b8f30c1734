// The CLIPBOARD selection through GTK. The data stays with this process and is handed
// out on request, so it lasts while the program runs (or a clipboard manager keeps it).
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "shell/gtk_desktop.hpp"
#include "shell/gtk_session.hpp"

namespace shell {
namespace {

enum TargetInfo : guint { uri_list, gnome_copied, text, png };

// What this process offers while it owns the selection; freed when GTK clears it.
struct Offer {
  std::string uri_list;
  std::string gnome_copied;
  std::optional<std::string> text;
  std::optional<std::string> png;
};

void set_bytes(GtkSelectionData* sel, const std::string& bytes) {
  gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, reinterpret_cast<const guchar*>(bytes.data()),
                         static_cast<gint>(bytes.size()));
}

void provide(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  switch (info) {
    case uri_list:
      set_bytes(sel, offer->uri_list);
      break;
    case gnome_copied:
      set_bytes(sel, offer->gnome_copied);
      break;
    case text:
      if (offer->text) gtk_selection_data_set_text(sel, offer->text->c_str(), static_cast<gint>(offer->text->size()));
      break;
    case png:
      if (offer->png) set_bytes(sel, *offer->png);
      break;
    default:
      break;
  }
}

void release(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }  // GTK owned it until now

struct TargetListUnref {
  void operator()(GtkTargetList* l) const { gtk_target_list_unref(l); }
};

base::Status take_selection(std::unique_ptr<Offer> offer) {
  if (auto ready = gtk_ready(); !ready) return ready;
  std::unique_ptr<GtkTargetList, TargetListUnref> list(gtk_target_list_new(nullptr, 0));
  if (!offer->uri_list.empty()) {
    gtk_target_list_add(list.get(), gdk_atom_intern_static_string("text/uri-list"), 0, uri_list);
    gtk_target_list_add(list.get(), gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0, gnome_copied);
  }
  if (offer->text) gtk_target_list_add_text_targets(list.get(), text);
  if (offer->png) gtk_target_list_add(list.get(), gdk_atom_intern_static_string("image/png"), 0, png);

  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list.get(), &count);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  Offer* raw = offer.release();
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard, table, static_cast<guint>(count), provide, release, raw);
  if (taken) {
    // Lets a clipboard manager keep every target after this process ends.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  } else {
    delete raw;  // never handed to GTK
  }
  gtk_target_table_free(table, count);
  if (!taken) return base::fail("");
  return {};
}

class GtkClipboardImpl final : public platform::Clipboard {
 public:
  base::Status set_text(const std::string& value) override {
    auto offer = std::make_unique<Offer>();
    offer->text = value;
    return take_selection(std::move(offer));
  }

  base::Status set_files(platform::FileClip clip) override {
    auto offer = std::make_unique<Offer>();
    offer->gnome_copied = "copy";
    for (const auto& uri : clip.uris) {
      offer->uri_list += uri + "\r\n";
      offer->gnome_copied += "\n" + uri;
    }
    offer->text = std::move(clip.name);
    offer->png = std::move(clip.png);
    return take_selection(std::move(offer));
  }
};

}  // namespace

std::shared_ptr<platform::Clipboard> make_gtk_clipboard() { return std::make_shared<GtkClipboardImpl>(); }

}  // namespace shell
