#include "shell/shell_app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include <glib-unix.h>

#include "base/close_on_exec.hpp"
#include "base/config_dir.hpp"
#include "base/main_thread.hpp"
#include "base/paths.hpp"
#include "shell/compositing.hpp"
#include "shell/display_gl.hpp"
#include "shell/gobject.hpp"
#include "shell/ipc_message.hpp"
#include "shell/last_press.hpp"
#include "shell/os_facts.hpp"
#include "shell/schemes.hpp"
#include "shell/single_instance.hpp"
#include "shell/url_policy.hpp"

namespace shell {
namespace {

constexpr const char* kPageUri = "app://main/";

bool position_on_a_monitor(int x, int y, int w, int h) {
  GdkDisplay* display = gdk_display_get_default();
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    if (x < r.x + r.width && x + w > r.x && y < r.y + r.height && y + h > r.y) return true;
  }
  return false;
}

// The usable area of the monitor a new window opens on (the primary one, else the first):
// without a window manager's placement the default size could be wider than a small screen.
Size monitor_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  return {r.width, r.height};
}

// A mode named in OVK_COMPOSITING ("accelerated" or "software") in place of the
// display's answer: to time both modes on one machine, or to overrule a driver that
// misreports itself.
std::optional<Compositing> forced_compositing() {
  const char* named = std::getenv("OVK_COMPOSITING");
  if (!named) return std::nullopt;
  const std::string_view mode = named;
  if (mode == "accelerated") return Compositing::Accelerated;
  if (mode == "software") return Compositing::Software;
  return std::nullopt;
}

// The web view composites on the GPU only where the display's GL is a GPU's; an answer
// that does not come in time keeps the engine's default.
void set_compositing(WebKitSettings* settings, const DisplayFacts& facts, DisplayGlProbe* probe) {
  const auto started = std::chrono::steady_clock::now();
  std::string because = "forced";
  std::optional<Compositing> chosen = forced_compositing();
  if (!chosen && !probe) {
    chosen = choose_compositing(facts, {});
    because = "no GPU for this display";
  } else if (!chosen) {
    const auto gl = probe->wait(std::chrono::milliseconds(1500));
    chosen = gl ? choose_compositing(facts, *gl) : Compositing::Accelerated;
    because = !gl ? "display GL: no answer in time" : "display GL: " + gl->renderer.value_or("none");
  }
  if (*chosen == Compositing::Software) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (std::getenv("OVK_TRACE_PAGE")) {
    const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "shell: compositing %s (%s; waited %.1f ms)\n", std::string(compositing_name(*chosen)).c_str(),
                 because.c_str(), waited);
  }
}

bool positions_are_readable() {
  GdkDisplay* display = gdk_display_get_default();
  // Under Wayland a window cannot learn where it is.
  return display && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display";
}

}  // namespace

ShellApp::~ShellApp() = default;

Result<std::string> ShellApp::config_dir() const { return base::app_config_dir(); }

void ShellApp::emit(std::string_view event, std::string payload_json) {
  base::post_to_main([this, name = std::string(event), payload = std::move(payload_json)] {
    if (bridge_) bridge_->deliver_event(name, payload);
  });
}

void ShellApp::bring_to_front() {
  if (!window_ || !gtk_widget_get_visible(window_)) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return;
  gtk_window_present(gtk_window());
}

base::Status ShellApp::run(config::AppConfig config) {
  config_ = std::move(config);
  // Before anything reads the stored files: one window per configuration folder.
  if (auto dir = config_dir()) {
    auto claimed = claim_instance(*dir);
    if (!claimed) return base::fail("error while running the application: " + claimed.error());
    if (std::holds_alternative<RaisedOther>(*claimed)) {
      std::fprintf(stderr, "%s is already running: its window was raised\n", config_.product_name.c_str());
      std::fflush(stderr);
      std::_Exit(0);
    }
    instance_ = std::move(std::get<FirstInstance>(*claimed));
  }
  g_set_prgname("orvane-kestrune");
  g_set_application_name(config_.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::fail(
        "error while running the application: cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  // Loading a GL driver takes a while: where a GPU is possible at all, its renderer is
  // asked while the plug-ins and the window are made.
  display_facts_ = read_display_facts(gdk_display_get_default());
  if (!forced_compositing() && gpu_possible(display_facts_)) {
    gl_probe_ = std::make_unique<DisplayGlProbe>(display_facts_.kind);
  }
  router_ = std::make_unique<ipc::Router>(std::move(commands_), *this);
  for (const auto& plugin : plugins_) plugin(*this, ops_);
  if (auto made = create_window(); !made) return base::fail("error while running the application: " + made.error());
  if (setup_) {
    if (auto done = setup_(*this); !done) return base::fail("failed to set up the application: " + done.error());
  }
  if (instance_.listener) g_unix_fd_add(instance_.listener.get(), G_IO_IN, on_raise_request, this);
  gtk_widget_show_all(window_);
  gtk_window_present(gtk_window());
  // The page's load starts the web view's own processes: none of them may inherit a
  // descriptor of the window (a listening socket, a file of the user's).
  if (auto marked = base::close_on_exec_from(3); !marked) g_warning("%s", marked.error().text.c_str());
  webkit_web_view_load_uri(view_, kPageUri);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_main();
  // The window went away without a quit: the same wait, with no loop left to keep going.
  save_window_state();
  if (before_quit_) before_quit_();
  end_process(0);
}

base::Status ShellApp::create_window() {
  auto secret = make_secret();
  if (!secret) return base::fail(secret.error());

  // Audio and video play from the loopback media server; without it the rest of the
  // viewer still works and media fall back to the asset protocol.
  if (auto media = MediaServer::start()) {
    media_ = std::move(*media);
    // Its port, never its token: tests tell its listening socket from the bridge's.
    if (std::getenv("OVK_TRACE_PAGE")) std::fprintf(stderr, "shell: media server on %s\n", media_->origin().c_str());
  } else {
    g_warning("%s", media.error().text.c_str());
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  // The web engine's own start has opened what it keeps (its allocator's random source);
  // its network process starts from here on, and must inherit none of the window's.
  if (auto marked = base::close_on_exec_from(3); !marked) g_warning("%s", marked.error().text.c_str());
  register_schemes(context, media_ ? media_->origin() : std::string());
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  bridge_ = std::make_unique<WebBridge>(content.get(), std::move(*secret), os_facts_json(read_os_facts()),
                                        media_ ? media_->base_url() : std::string(), *router_, ops_);
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), nullptr));
  bridge_->attach(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("OVK_TRACE_PAGE") != nullptr);
  set_compositing(settings, display_facts_, gl_probe_.get());
  gl_probe_.reset();
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // The page's pop-up menus are timed by the click or key that asked for them.
  track_presses(GTK_WIDGET(view_));
  // The page draws its own context menus.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = gtk_window();
  gtk_window_set_title(win, config_.window.title.c_str());
  const int icon = config_.window_icon_size;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(config_.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        icon, icon, icon * 4, nullptr, nullptr));
  gtk_window_set_icon(win, pixbuf.get());
  GdkGeometry hints{};
  hints.min_width = config_.window.min_width;
  hints.min_height = config_.window.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  const Size fitted = fit_window_size({config_.window.width, config_.window.height},
                                      {config_.window.min_width, config_.window.min_height}, monitor_work_area());
  gtk_window_set_default_size(win, fitted.width, fitted.height);
  restore_window_state();

  accel_ = gtk_accel_group_new();
  gtk_window_add_accel_group(win, accel_);
  g_object_unref(accel_);  // the window holds it

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  menu_slot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), menu_slot_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);

  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  return {};
}

void ShellApp::restore_window_state() {
  auto dir = config_dir();
  if (!dir) return;
  const auto saved = load_window_state(base::join_path(*dir, kWindowStateFile), config_.window.label);
  if (!saved) return;
  // A size remembered on a larger screen is shrunk to this one's, never below the minimum.
  const Size fitted = fit_window_size({saved->width, saved->height},
                                      {config_.window.min_width, config_.window.min_height}, monitor_work_area());
  const int w = fitted.width;
  const int h = fitted.height;
  gtk_window_set_default_size(gtk_window(), w, h);
  geometry_ = *saved;
  geometry_.width = w;
  geometry_.height = h;
  if (saved->x && saved->y && position_on_a_monitor(*saved->x, *saved->y, w, h)) {
    gtk_window_move(gtk_window(), *saved->x, *saved->y);
  } else {
    geometry_.x = geometry_.y = std::nullopt;
  }
  if (saved->maximized) gtk_window_maximize(gtk_window());
}

void ShellApp::remember_geometry() {
  if (maximized_ || fullscreen_) return;
  int w = 0;
  int h = 0;
  gtk_window_get_size(gtk_window(), &w, &h);
  geometry_.width = w;
  geometry_.height = h;
  if (positions_are_readable()) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(gtk_window(), &x, &y);
    geometry_.x = x;
    geometry_.y = y;
  }
}

void ShellApp::save_window_state() {
  if (!window_) return;
  auto dir = config_dir();
  if (!dir) return;
  if (geometry_.width <= 0 || geometry_.height <= 0) remember_geometry();
  WindowState s = geometry_;
  s.maximized = maximized_;
  if (s.width <= 0 || s.height <= 0) return;
  if (auto saved = shell::save_window_state(base::join_path(*dir, kWindowStateFile), config_.window.label, s); !saved) {
    std::fprintf(stderr, "window state: %s\n", saved.error().text.c_str());
  }
}

void ShellApp::quit(int status) {
  if (quitting_) return;
  quitting_ = true;
  save_window_state();
  if (window_) gtk_widget_hide(window_);
  if (!before_quit_) end_process(status);
  std::thread([this, status] {
    before_quit_();
    base::post_to_main([this, status] { end_process(status); });
  }).detach();
}

void ShellApp::exit_now(int status) {
  save_window_state();
  end_process(status);
}

void ShellApp::end_process(int status) {
  media_.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// The page has the first say over every key: only a key it leaves alone (WebKit hands
// such keys back to the window) reaches the menu's accelerators.
gboolean ShellApp::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* win = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(win, event)) return TRUE;
  gtk_window_activate_key(win, event);
  return TRUE;
}

gboolean ShellApp::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<ShellApp*>(self)->remember_geometry();
  return FALSE;
}

gboolean ShellApp::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  app->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  app->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean ShellApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);  // never download in place of the page
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && navigation_allowed(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else is refused and goes nowhere: the page hands outside addresses to the
  // system only through the opener, so a link clicked here can only come from a viewed
  // document, whose links must not leave the program.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean ShellApp::on_raise_request(gint fd, GIOCondition, gpointer self) {
  while (answer_raise_request(
      fd,
      [](void* data) {
        auto* app = static_cast<ShellApp*>(data);
        if (!app->window_) return;
        gtk_window_deiconify(app->gtk_window());
        gtk_window_present(app->gtk_window());
        if (std::getenv("OVK_TRACE_PAGE")) std::fprintf(stderr, "shell: raised for a second launch\n");
      },
      self)) {
  }
  return G_SOURCE_CONTINUE;
}

// The close button quits, as the menu's Quit does; the window is hidden, not destroyed,
// while running transfers stop.
gboolean ShellApp::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<ShellApp*>(self)->quit(0);
  return TRUE;
}

void ShellApp::on_destroy(GtkWidget*, gpointer self) {
  auto* app = static_cast<ShellApp*>(self);
  app->save_window_state();
  app->window_ = nullptr;
  gtk_main_quit();
}

}  // namespace shell
