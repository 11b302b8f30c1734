#include "shell/last_press.hpp"

namespace shell {
namespace {

constexpr char kKey[] = "ovk-last-press";

struct PressLog {
  GdkEventPtr last;
};

gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
  // A double or triple click's extra events follow a press of their own, which is kept.
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS)
    static_cast<PressLog*>(data)->last.reset(gdk_event_copy(event));
  return GDK_EVENT_PROPAGATE;
}

}  // namespace

void track_presses(GtkWidget* widget) {
  if (g_object_get_data(G_OBJECT(widget), kKey)) return;
  auto* log = new PressLog;
  // Handlers go when the widget is disposed, its data only when it is finalized.
  g_object_set_data_full(
      G_OBJECT(widget), kKey, log, +[](gpointer p) { delete static_cast<PressLog*>(p); });
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), log);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_press), log);
}

GdkEventPtr last_press(GtkWidget* widget) {
  const auto* log = static_cast<const PressLog*>(g_object_get_data(G_OBJECT(widget), kKey));
  return GdkEventPtr(log && log->last ? gdk_event_copy(log->last.get()) : nullptr);
}

}  // namespace shell
