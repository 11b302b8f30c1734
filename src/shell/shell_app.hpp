#pragma once
// The window shell: the one window "main" with its web view showing the embedded page,
// the application handle the commands receive, the shell's operations and the bridge.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "ipc/app.hpp"
#include "ipc/router.hpp"
#include "shell/display_gl.hpp"
#include "shell/media_server.hpp"
#include "shell/shell_ops.hpp"
#include "shell/single_instance.hpp"
#include "shell/web_bridge.hpp"
#include "shell/window_state.hpp"

namespace shell {

class ShellApp;

// Runs once on the main thread after the window exists and before any command is handled.
using SetupHook = std::function<base::Status(ShellApp&)>;

// Adds the operations of one plug-in to the shell.
using Plugin = std::function<void(ShellApp&, ShellOps&)>;

class ShellApp final : public ipc::App, public ipc::Window {
 public:
  ShellApp() = default;
  ~ShellApp() override;
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  void add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
  void set_setup(SetupHook hook) { setup_ = std::move(hook); }
  void set_commands(std::vector<ipc::Command> table) { commands_ = std::move(table); }

  // Creates the window from the configuration, calls the setup hook and serves the event
  // loop until the program ends. Failure: the reason the shell could not run or set up.
  [[nodiscard]] base::Status run(config::AppConfig config);

  // ipc::App
  [[nodiscard]] Result<std::string> config_dir() const override;
  void emit(std::string_view event, std::string payload_json) override;
  [[nodiscard]] ipc::Window* window() override { return window_ ? this : nullptr; }
  // ipc::Window
  void bring_to_front() override;

  [[nodiscard]] const config::AppConfig& config() const { return config_; }
  [[nodiscard]] GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  [[nodiscard]] WebKitWebView* web_view() const { return view_; }
  // The box above the web view that holds the menu bar.
  [[nodiscard]] GtkBox* menu_slot() const { return GTK_BOX(menu_slot_); }
  // The menu bar's accelerators: they act only for keys the page leaves alone.
  [[nodiscard]] GtkAccelGroup* accelerators() const { return accel_; }
  void set_menu_bar(GtkWidget* bar) { menu_bar_ = bar; }

  // What must be over before the process ends when the user quits; it runs off the main
  // thread, while the event loop goes on, and bounds its own wait.
  void set_before_quit(std::function<void()> hook) { before_quit_ = std::move(hook); }
  // The user's quit (the menu's Quit, Ctrl+Q, the window's close button): saves the
  // window's state and hides the window at once, runs the before-quit hook, then ends the
  // process with `status`. A request while one is under way changes nothing.
  void quit(int status);
  // Saves the window's state and ends the process with `status`.
  [[noreturn]] void exit_now(int status);
  // Saves the window's state, then the file the program wants the state saved to.
  void save_window_state();

 private:
  [[nodiscard]] base::Status create_window();
  void restore_window_state();
  void remember_geometry();
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_raise_request(gint fd, GIOCondition, gpointer self);
  [[noreturn]] void end_process(int status);

  config::AppConfig config_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  std::function<void()> before_quit_;
  bool quitting_ = false;
  std::vector<ipc::Command> commands_;
  std::unique_ptr<ipc::Router> router_;
  ShellOps ops_;
  std::unique_ptr<MediaServer> media_;
  DisplayFacts display_facts_;
  std::unique_ptr<DisplayGlProbe> gl_probe_;  // from the display's opening to the web view's settings
  std::unique_ptr<WebBridge> bridge_;
  GtkWidget* window_ = nullptr;
  GtkWidget* menu_slot_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WindowState geometry_;  // the last size and position while neither maximized nor full screen
  bool maximized_ = false;
  bool fullscreen_ = false;
  FirstInstance instance_;  // the lock held while the program runs, and the raise socket
};

}  // namespace shell
