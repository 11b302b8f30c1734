#include "shell/gtk_session.hpp"

#include <gtk/gtk.h>

namespace shell {

base::Status gtk_ready() {
  // Answered once: a display that was missing at the first try stays missing for
  // this process, and GTK must not be initialised twice.
  static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  if (!ready) return base::fail("no graphical display");
  return {};
}

}  // namespace shell
