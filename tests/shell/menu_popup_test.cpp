// Pop-up menus of the shell in a real GTK window under Xvfb, with real pointer input
// through the XTest extension. A second X connection of the test is another program to
// the server: it sends the clicks and, in some cases, holds the keyboard.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "shell/context_menu.hpp"
#include "shell/last_press.hpp"
#include "shell/shell_ops.hpp"
#include "support/main_loop.hpp"

// Last: Xlib's macros (Status, None, True...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using testing_support::run_until;

struct NoChannels : shell::ChannelSink {
  void send(std::uint64_t, std::string) override {}
  void end(std::uint64_t) override {}
};

struct DisplayClose {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};

// GTK's menus take a release within this many milliseconds of their trigger press as the
// end of that click, and a later one away from the items as a click outside.
constexpr std::uint32_t kQuickRelease = 500;

class MenuPopupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
  }

  void SetUp() override {
    other_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(other_) << "cannot open a second connection to the display";
    int ev = 0, err = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(other_.get(), &ev, &err, &major, &minor)) << "the display has no XTest";

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    area_ = gtk_event_box_new();
    gtk_widget_set_size_request(area_, 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), area_);
    shell::track_presses(area_);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) {
                       static_cast<MenuPopupTest*>(self)->press_time_ = e->time;
                       ++static_cast<MenuPopupTest*>(self)->presses_;
                       return gboolean(GDK_EVENT_PROPAGATE);
                     }),
                     this);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(area_) && gtk_widget_get_window(area_); }));
    // The pointer goes to the middle of the area, and is there once GTK reports it so.
    int ox = 0, oy = 0;
    ASSERT_TRUE(run_until([&] {
      gdk_window_get_origin(gtk_widget_get_window(area_), &ox, &oy);
      XTestFakeMotionEvent(other_.get(), -1, ox + 200, oy + 150, CurrentTime);
      XSync(other_.get(), False);
      int x = -1, y = -1;
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(area_));
      gdk_window_get_device_position(gtk_widget_get_window(area_), gdk_seat_get_pointer(seat), &x, &y, nullptr);
      return x == 200 && y == 150;
    }));
  }

  void TearDown() override {
    if (other_) {
      XUngrabKeyboard(other_.get(), CurrentTime);
      XSync(other_.get(), False);
    }
    for (const auto rid : made_) (void)menus_.close(call({{"rid", rid}}));
    if (window_) gtk_widget_destroy(window_);
  }

  shell::OpCall call(const nlohmann::json& args) {
    args_ = args;
    return shell::OpCall{args_, channels_};
  }

  void button(unsigned which, bool down) {
    XTestFakeButtonEvent(other_.get(), which, down ? True : False, CurrentTime);
    XSync(other_.get(), False);
  }

  // A right-click's press, once the area has received it.
  void press_right() {
    const int before = presses_;
    button(3, true);
    ASSERT_TRUE(run_until([&] { return presses_ > before; })) << "the press never reached the window";
  }

  // Makes a menu and asks for it to be shown; the answer lands in `answer`.
  std::uint64_t pop_up(std::optional<ipc::Reply>& answer) {
    const auto made = menus_.create(call({{"items", {{{"text", "One"}}, {{"text", "Two"}}}}}));
    EXPECT_TRUE(made.ok()) << made.body;
    const std::uint64_t rid = std::stoull(made.body);
    made_.push_back(rid);
    menus_.popup(call({{"rid", rid}}), [&answer](ipc::Reply r) {
      EXPECT_FALSE(answer.has_value()) << "answered twice";
      answer = std::move(r);
    });
    return rid;
  }

  // The menu shown last (menus attached to the area, newest first), on screen or not.
  GtkWidget* menu() {
    GList* all = gtk_menu_get_for_attach_widget(area_);
    return all ? GTK_WIDGET(all->data) : nullptr;
  }
  bool menu_shown() {
    GtkWidget* m = menu();
    return m && gtk_widget_get_mapped(gtk_widget_get_toplevel(m));
  }
  void dismiss() {
    if (GtkWidget* m = menu()) gtk_menu_popdown(GTK_MENU(m));
  }

  bool grab_keyboard_elsewhere() {
    const int status =
        XGrabKeyboard(other_.get(), DefaultRootWindow(other_.get()), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(other_.get(), False);
    return status == GrabSuccess;
  }

  std::unique_ptr<Display, DisplayClose> other_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  int presses_ = 0;
  std::uint32_t press_time_ = 0;
  nlohmann::json args_;
  NoChannels channels_;
  shell::ContextMenus menus_{[this] { return area_; }};
  std::vector<std::uint64_t> made_;
};

// The page asks for the menu well after the press; on a busy machine the press's release
// may only arrive once the menu is up. That release ends the click that asked for the
// menu and must leave it open. GTK's rule holds only for a quick release, so a round whose
// release came late (the machine stalled the test) is played again.
TEST_F(MenuPopupTest, TheClicksOwnReleaseAfterTheMenuIsUpLeavesItOpen) {
  bool quick_round = false;
  for (int round = 0; round < 5 && !quick_round; ++round) {
    press_right();
    std::optional<ipc::Reply> answer;
    pop_up(answer);
    ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->ok()) << answer->body;
    ASSERT_TRUE(menu_shown());

    std::optional<std::uint32_t> release_time;
    const gulong id =
        g_signal_connect(menu(), "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer d) {
                           *static_cast<std::optional<std::uint32_t>*>(d) = e->time;
                           return gboolean(GDK_EVENT_PROPAGATE);
                         }),
                         &release_time);
    button(3, false);
    // GTK has handled the release once the menu's own handler has been called for it.
    ASSERT_TRUE(run_until([&] { return release_time.has_value(); })) << "the release never reached the menu";
    quick_round = *release_time - press_time_ <= kQuickRelease;
    if (quick_round) {
      EXPECT_TRUE(menu_shown()) << "the click's own release closed the menu";
    }
    g_signal_handler_disconnect(menu(), id);
    dismiss();
  }
  EXPECT_TRUE(quick_round) << "no round released the button within " << kQuickRelease << " ms";
}

// The press a widget received is kept for the menu: the last one, as GTK delivered it.
TEST_F(MenuPopupTest, TheLastPressIsKept) {
  press_right();
  button(3, false);
  const auto kept = shell::last_press(area_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->type, GDK_BUTTON_PRESS);
  EXPECT_EQ(kept->button.button, 3U);
  EXPECT_EQ(kept->button.time, press_time_);
  EXPECT_EQ(shell::last_press(window_), nullptr);  // a widget that is not tracked keeps nothing
}

// A menu asked for from the keyboard has that key as its trigger, and comes up (GTK
// takes the pointer that goes with the keyboard).
TEST_F(MenuPopupTest, AMenuAskedForByAKeyShows) {
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_grab_focus(area_);
  XSetInputFocus(other_.get(), GDK_WINDOW_XID(gtk_widget_get_window(window_)), RevertToParent, CurrentTime);
  XSync(other_.get(), False);
  const KeyCode menu_key = XKeysymToKeycode(other_.get(), XK_Menu);
  ASSERT_NE(menu_key, 0);
  XTestFakeKeyEvent(other_.get(), menu_key, True, CurrentTime);
  XSync(other_.get(), False);
  ASSERT_TRUE(run_until([&] {
    const auto kept = shell::last_press(area_);
    return kept && kept->type == GDK_KEY_PRESS;
  })) << "the key never reached the focused widget";
  std::optional<ipc::Reply> answer;
  pop_up(answer);
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->ok()) << answer->body;
  EXPECT_TRUE(menu_shown());
  XTestFakeKeyEvent(other_.get(), menu_key, False, CurrentTime);
  XSync(other_.get(), False);
  dismiss();
}

// Another program holding the keyboard keeps GTK from taking it, and GTK then silently
// shows nothing. The menu is tried again and comes up once the keyboard is free.
TEST_F(MenuPopupTest, AMenuWaitsForTheKeyboardHeldElsewhereAndShowsOnceItIsFree) {
  ASSERT_TRUE(grab_keyboard_elsewhere());
  press_right();
  button(3, false);
  std::optional<ipc::Reply> answer;
  pop_up(answer);
  // No turn of the main loop has run since the first try: it cannot have succeeded.
  EXPECT_FALSE(answer.has_value()) << (answer ? answer->body : "");
  EXPECT_FALSE(menu_shown());
  XUngrabKeyboard(other_.get(), CurrentTime);
  XSync(other_.get(), False);
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->ok()) << answer->body;
  EXPECT_TRUE(menu_shown());
  dismiss();
}

// A keyboard held for good: the page hears that the menu could not be shown.
TEST_F(MenuPopupTest, AMenuThatCannotTakeTheKeyboardIsReportedNotShown) {
  ASSERT_TRUE(grab_keyboard_elsewhere());
  press_right();
  button(3, false);
  std::optional<ipc::Reply> answer;
  pop_up(answer);
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->ok());
  EXPECT_EQ(answer->body, "menu: could not take the pointer and keyboard to show the menu");
  EXPECT_FALSE(menu_shown());
}

// A menu closed while it waits for the keyboard is not shown afterwards.
TEST_F(MenuPopupTest, AMenuClosedWhileWaitingIsNotShown) {
  ASSERT_TRUE(grab_keyboard_elsewhere());
  std::optional<ipc::Reply> answer;
  const auto rid = pop_up(answer);
  ASSERT_FALSE(answer.has_value());
  GtkWidget* m = menu();
  g_object_ref(m);
  ASSERT_TRUE(menus_.close(call({{"rid", rid}})).ok());
  XUngrabKeyboard(other_.get(), CurrentTime);
  XSync(other_.get(), False);
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->body, "menu: closed before it could be shown");
  EXPECT_FALSE(gtk_widget_get_mapped(gtk_widget_get_toplevel(m)));
  g_object_unref(m);
}

}  // namespace
