// The shell's protocols and bridge inside a real WebKit web view (run under Xvfb): the
// embedded page over app:// with its content security policy, a local file over asset://,
// the secret in the top frame only, and calls refused without it.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "base/percent.hpp"
#include "ipc/headless_app.hpp"
#include "shell/context_menu.hpp"
#include "shell/gobject.hpp"
#include "shell/ipc_message.hpp"
#include "shell/os_facts.hpp"
#include "shell/schemes.hpp"
#include "shell/shell_ops.hpp"
#include "shell/web_bridge.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::run_until;
using testing_support::TempDir;

class WebViewTest : public ::testing::Test {
 protected:
  // Runs once before any test. The schemes are registered on the shared context here, so every
  // view made later with this context can resolve them.
  static void SetUpTestSuite() {
    // Without a display GTK cannot start. A fatal assertion here stops the suite's setup with this
    // hint.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
    context_ = webkit_web_context_new_ephemeral();
    shell::register_schemes(context_, "");
    // The core lives as long as the process, as in the program: task commands a page
    // started may still be running after its test ended.
    app_ = std::make_unique<ipc::HeadlessApp>().release();
    // The shared state is registered on the core first. The router is built afterwards over a
    // reference to that core, and is never freed either.
    app::register_shared_state(app_->state());
    router_ = std::make_unique<ipc::Router>(app::command_table(), *app_).release();
  }

  void SetUp() override {
    // The lambda reads view_ each time it is called, not when it is made. Menus therefore anchor
    // to whatever view the current test has, and view_ is only assigned further down.
    menus_ = std::make_shared<shell::ContextMenus>([this] { return GTK_WIDGET(view_); });
    // Each handler holds its own copy of the shared pointer to the menus and passes the menus'
    // answer straight to the reply function.
    ops_.add("shell:menu_new", [m = menus_](const shell::OpCall& c, ipc::ReplyFn r) { r(m->create(c)); });
    ops_.add("shell:close_resource", [m = menus_](const shell::OpCall& c, ipc::ReplyFn r) { r(m->close(c)); });
    content_.reset(webkit_user_content_manager_new());
    // The bridge is built on the content manager before the view exists, so whatever it adds to
    // that manager is in place for the first load. Each test uses a new secret.
    bridge_ = std::make_unique<shell::WebBridge>(content_.get(), *shell::make_secret(),
                                                 shell::os_facts_json(shell::read_os_facts()), "", *router_, ops_);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_.get(), nullptr));
    // Takes ownership of the floating reference. The view then stays alive after the window is
    // destroyed in TearDown, until the fixture's own unref.
    g_object_ref_sink(view_);
    bridge_->attach(view_);
    // An offscreen window gives the view a realized widget without showing anything on screen.
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    bool loaded = false;
    const gulong id =
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                           if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                         }),
                         &loaded);
    webkit_web_view_load_uri(view_, "app://main/");
    // If the page never finishes loading, the fatal assertion ends SetUp and the test body is
    // skipped.
    ASSERT_TRUE(run_until([&] { return loaded; }));
    // The handler points at a local flag, so it is disconnected before that flag goes out of
    // scope.
    g_signal_handler_disconnect(view_, id);
  }

  void TearDown() override {
    // Destroying the window first drops the container's reference. The fixture's own reference is
    // dropped next.
    gtk_widget_destroy(window_);
    g_object_unref(view_);
  }

  // Runs an async function body in the page's main world and answers its value as JSON text.
  std::string call(const std::string& body) {
    // The text stays empty until the callback runs, which is what run_until polls for.
    struct Outcome {
      std::optional<std::string> text;
    } out;
    // A length of -1 means the body is NUL-terminated. The null world name selects the page's main
    // world, and there are no arguments, source URI or cancellable.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer d) {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          auto* o = static_cast<Outcome*>(d);
          // A rejected promise or thrown exception becomes "error: " plus the message, so a
          // failing EXPECT_EQ shows why.
          if (!v) {
            o->text = std::string("error: ") + (err ? err->message : "?");
            if (err) g_error_free(err);
            return;
          }
          shell::GText json(jsc_value_to_json(v, 0));
          o->text = json ? json.get() : "undefined";
          g_object_unref(v);
        },
        &out);
    EXPECT_TRUE(run_until([&] { return out.text.has_value(); }));
    // Gives "timeout" when no answer came before run_until gave up.
    return out.text.value_or("timeout");
  }

  static inline WebKitWebContext* context_ = nullptr;
  static inline ipc::HeadlessApp* app_ = nullptr;
  static inline ipc::Router* router_ = nullptr;
  std::shared_ptr<shell::ContextMenus> menus_;
  shell::ShellOps ops_;
  shell::GObjectPtr<WebKitUserContentManager> content_;
  std::unique_ptr<shell::WebBridge> bridge_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

TEST_F(WebViewTest, PageIsServedWithItsPolicyAndCallsTheCore) {
  EXPECT_EQ(call("return document.querySelector('#app') !== null;"), "true");
  EXPECT_EQ(call("return location.href;"), "\"app://main/\"");
  // The page's own bridge reached the core: the panels show the start folder.
  const std::string home = base::to_json(std::string(std::getenv("HOME")));
  // Polled, because the panels fill only after the page's own call to the core has returned.
  EXPECT_TRUE(run_until([&] {
    return call("return document.querySelector('.panel[data-side=left] input.path')?.value ?? '';") == home;
  }));
  // Inline scripts are refused by the content security policy.
  EXPECT_EQ(call("const s = document.createElement('script'); s.textContent = 'window.inlineRan = 1';"
                 "document.body.append(s); return window.inlineRan === undefined;"),
            "true");
  // Any other path answers with the document.
  EXPECT_EQ(call("const r = await fetch('/no/such/page'); return (await r.text()).startsWith('<!doctype html>');"),
            "true");
}

TEST_F(WebViewTest, CallsNeedTheSecretWhichOnlyTheTopFrameHas) {
  // A reply is a string with a leading tag, 'j' followed by the result's JSON. With HOME=/h that
  // is j"/h", which call then encodes again as a JSON string.
  EXPECT_EQ(call("return await window.__OVK_SHELL__.post('start_path', {});"),
            base::to_json("j" + base::to_json(std::string(std::getenv("HOME")))));
  // Posting straight to the message handler without the s field is refused with the same
  // 'e'-tagged text as a wrong secret (next case).
  EXPECT_EQ(
      call("return await window.webkit.messageHandlers.ovk.postMessage(JSON.stringify({c: 'start_path', a: {}}));"),
      base::to_json("e" + std::string(shell::kRefusedCall)));
  EXPECT_EQ(
      call(
          "return await window.webkit.messageHandlers.ovk.postMessage(JSON.stringify({s: 'guess', c: 'start_path'}));"),
      base::to_json("e" + std::string(shell::kRefusedCall)));
  // A child frame made from srcdoc gets no bridge object, while the top frame keeps its own.
  EXPECT_EQ(call("const f = document.createElement('iframe'); f.srcdoc = '<p>x</p>';"
                 "await new Promise((ok) => { f.onload = ok; document.body.append(f); });"
                 "return f.contentWindow.__OVK_SHELL__ === undefined && window.__OVK_SHELL__ !== undefined;"),
            "true");
}

// read_slice answers 'b' followed by base64. The bytes 00 01 fe ff give AAH+/w==. Offset 2 with
// length 10 yields only the two bytes left, fe ff, which give /v8=. An empty file gives "b" alone.
TEST_F(WebViewTest, RawBytesTravelAsBase64Text) {
  TempDir dir;
  // The explicit length of 4 keeps the leading NUL byte that a C string would cut off.
  const std::string file = testing_support::write_file(dir / "data.bin", std::string("\x00\x01\xfe\xff", 4));
  const std::string empty = testing_support::write_file(dir / "empty", "");
  const auto slice = [&](const std::string& path, int offset, int len) {
    return call("const r = await window.__OVK_SHELL__.post('read_slice', {path: " + base::to_json(path) +
                ", offset: " + std::to_string(offset) + ", len: " + std::to_string(len) +
                "});"
                "return r;");
  };
  EXPECT_EQ(slice(file, 0, 4), "\"bAAH+/w==\"");
  EXPECT_EQ(slice(file, 2, 10), "\"b/v8=\"");
  EXPECT_EQ(slice(empty, 0, 10), "\"b\"");
}

// Resource ids start at 1 and increase. Closing rid 1 answers jnull; closing it again is an error,
// and an unknown item kind refuses the whole menu.
TEST_F(WebViewTest, MenusAreResourcesClosedById) {
  const std::string made = call(
      "const post = window.__OVK_SHELL__.post;"
      "const items = [{text: 'Copy', accelerator: 'CmdOrCtrl+C', action: {__channel: 9}}, {item: 'Separator'},"
      "               {text: 'More', items: [{text: 'Inner', enabled: false, action: {__channel: 10}}]}];"
      "const a = await post('shell:menu_new', {items}); const b = await post('shell:menu_new', {items});"
      "return [a, b, await post('shell:close_resource', {rid: 1}), await post('shell:close_resource', {rid: 1}),"
      "        await post('shell:menu_new', {items: [{item: 'Bogus'}]})];");
  EXPECT_EQ(made, base::to_json(std::vector<std::string>{"j1", "j2", "jnull", "eresource: no resource with that id",
                                                         "emenu: unknown menu item kind \"Bogus\""}));
}

TEST_F(WebViewTest, ClosingAMenuEndsItsItemsChannels) {
  // The page's receiver is wrapped so the test sees what the shell pushes.
  EXPECT_EQ(call("window.seen = []; const inner = window.__ovkReceive;"
                 "window.__ovkReceive = (kind, a, b, c) => { window.seen.push([kind, a]); inner?.(kind, a, b, c); };"
                 "const post = window.__OVK_SHELL__.post;"
                 "const items = [{text: 'Copy', action: {__channel: 71}}, {item: 'Separator'},"
                 "               {text: 'More', items: [{text: 'Inner', action: {__channel: 72}}]}];"
                 "const rid = Number((await post('shell:menu_new', {items})).slice(1));"
                 "await post('shell:menu_new', {items: [{text: 'Other', action: {__channel: 73}}]});"
                 "return await post('shell:close_resource', {rid});"),
            "\"jnull\"");
  // The channel-end pushes arrive after the close reply, so the test waits for them. Only 71 and
  // the submenu's 72 end; 73 belongs to the other menu, which stays open.
  EXPECT_TRUE(run_until([&] { return call("return window.seen.length;") == "2"; }));
  EXPECT_EQ(call("return window.seen;"), R"([["channel-end",71],["channel-end",72]])");
  // A menu that cannot be made ends the channels it was handed as well.
  EXPECT_EQ(call("return await window.__OVK_SHELL__.post('shell:menu_new',"
                 "  {items: [{text: 'A', action: {__channel: 74}}, {item: 'Bogus'}]});"),
            "\"emenu: unknown menu item kind \\\"Bogus\\\"\"");
  // Even though menu_new answers with an error, channel 74, which it was handed, is still ended.
  EXPECT_TRUE(run_until([&] { return call("return window.seen.length;") == "3"; }));
  EXPECT_EQ(call("return window.seen[2];"), R"(["channel-end",74])");
}

TEST_F(WebViewTest, LocalFilesLoadOverTheAssetProtocol) {
  TempDir dir;
  // A 2 x 3 PNG made by GdkPixbuf, in a folder whose name needs escaping.
  shell::GObjectPtr<GdkPixbuf> pix(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 3));
  gdk_pixbuf_fill(pix.get(), 0xff0000ff);
  // A space, #, ? and % in the folder name must each be escaped in the URL. The file name starting
  // with a dot makes the file hidden.
  const std::string folder = dir / "a b#c?d%e";
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  const std::string png = folder + "/.pic.png";
  ASSERT_TRUE(gdk_pixbuf_save(pix.get(), png.c_str(), "png", nullptr, nullptr));
  // The whole absolute path is encoded as one piece after localhost/, as encodeURIComponent does
  // in the second case below.
  const std::string url = "asset://localhost/" + base::percent_encode(png, base::kComponentUnreserved);
  EXPECT_EQ(call("const i = new Image(); i.src = '" + url +
                 "';"
                 "await new Promise((ok, bad) => { i.onload = ok; i.onerror = () => ok(); });"
                 "return [i.naturalWidth, i.naturalHeight];"),
            "[2,3]");
  // A path that does not exist must reach onerror, not onload.
  EXPECT_EQ(
      call("const i = new Image(); i.src = 'asset://localhost/' + encodeURIComponent('" + folder +
           "/missing.png');"
           "return await new Promise((ok) => { i.onload = () => ok('loaded'); i.onerror = () => ok('failed'); });"),
      "\"failed\"");
}

}  // namespace
