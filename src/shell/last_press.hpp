#pragma once
// The last press a widget received, kept for the pop-ups the page asks for. The page asks
// from a script message, after the click itself has been handled, so GTK has no current
// event to tie the pop-up to. A pop-up without one counts its time from zero: the first
// button release it sees looks like a click long after it opened and closes it, and on a
// busy machine that release can be the very click that asked for the menu.
#include <memory>

#include <gtk/gtk.h>

namespace shell {

struct GdkEventFree {
  void operator()(GdkEvent* e) const {
    if (e) gdk_event_free(e);
  }
};
using GdkEventPtr = std::unique_ptr<GdkEvent, GdkEventFree>;

// From now on keeps a copy of each button press and key press `widget` receives, the
// events passing on unchanged. The copy lives and goes with the widget.
void track_presses(GtkWidget* widget);

// A copy of the last press `widget` received since `track_presses`, or null.
[[nodiscard]] GdkEventPtr last_press(GtkWidget* widget);

}  // namespace shell
