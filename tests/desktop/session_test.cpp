// The desktop hand-offs against the real desktop pieces: the X clipboard read back by
// xclip, GIO applications from fixture desktop files, the GTK chooser dialog, and
// D-Bus services mocked on the session bus. Runs under with-desktop-session.sh.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "image_fixtures.hpp"
#include "ipc/headless_app.hpp"
#include "ipc/router.hpp"
#include "shell/gtk_desktop.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

using ipc::Reply;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Deleter that drops one GObject reference, so GPtr releases its object when it goes out of scope.
template <class T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// status stays -1 when the program could not be started.
struct Output {
  int status = -1;
  std::string out;
};

// Runs a program while the main loop keeps going (this process may be the one serving
// its request, as the clipboard owner is).
Output run_serving(const std::vector<std::string>& argv) {
  // The argument vector for g_subprocess_newv must end with a null pointer, and the strings stay
  // owned by argv.
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GPtr<GSubprocess> proc(g_subprocess_newv(
      args.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      nullptr));
  Output result;
  if (!proc) return result;
  struct Done {
    bool finished = false;
    GBytes* out = nullptr;
  } done;
  // Stdout is collected asynchronously and run_until spins the main loop meanwhile; a blocking
  // wait would stall the loop, and this process, as clipboard owner, must answer the selection
  // request xclip sends, or xclip would never get its data.
  g_subprocess_communicate_async(
      proc.get(), nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* d = static_cast<Done*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &d->out, nullptr, nullptr);
        d->finished = true;
      },
      &done);
  EXPECT_TRUE(testing_support::run_until([&] { return done.finished; }, std::chrono::seconds(60)));
  // The stdout bytes are copied into the result and the GBytes reference taken by
  // communicate_finish is then released.
  if (done.out) {
    gsize n = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(done.out, &n));
    result.out.assign(bytes, n);
    g_bytes_unref(done.out);
  }
  result.status = g_subprocess_get_exit_status(proc.get());
  return result;
}

// Asks xclip to print the clipboard selection converted to one target, such as "UTF8_STRING" or
// "image/png".
Output clipboard_target(const std::string& target) {
  return run_serving({"xclip", "-selection", "clipboard", "-o", "-t", target});
}

// The "TARGETS" conversion lists each target the owner offers, one per line.
std::vector<std::string> clipboard_targets() {
  std::vector<std::string> lines;
  std::istringstream in(clipboard_target("TARGETS").out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool offers(const std::vector<std::string>& targets, const std::string& t) {
  return std::find(targets.begin(), targets.end(), t) != targets.end();
}

class DesktopSession : public ::testing::Test {
 protected:
  // The router runs the command table against the headless app, and register_shared_state gives
  // that app's state the GTK desktop facilities, so commands reach the real clipboard and dialogs.
  DesktopSession() : router(app::command_table(), app) {
    app::register_shared_state(app.state(), shell::gtk_desktop());
  }

  // Sends the arguments as JSON text and spins the main loop until the reply callback runs; with
  // no reply it returns the error "no reply" so the test can go on.
  Reply call(const std::string& name, const ipc::Json& args) {
    std::optional<Reply> got;
    router.call(name, args.dump(), [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(testing_support::run_until([&] { return got.has_value(); })) << name;
    return got.value_or(Reply::error("no reply"));
  }

  // Members are built in declaration order, so app exists before the router that is given it.
  TempDir dir;
  ipc::HeadlessApp app;
  ipc::Router router;
};

}  // namespace

TEST_F(DesktopSession, TextGoesOnTheClipboard) {
  // A body of "null" is a successful reply; the umlaut and space must come back unchanged as
  // UTF-8.
  EXPECT_EQ(call("copy_text", {{"text", "/home/u/ä b.txt"}}).body, "null");
  EXPECT_EQ(clipboard_target("UTF8_STRING").out, "/home/u/ä b.txt");
}

TEST_F(DesktopSession, FilesGoOnTheClipboardForFileManagersToPaste) {
  // A large PNG travels in several parts; its bytes must come back unchanged.
  const std::string png = dir / "shot.png";
  {
    // Random RGB noise from a fixed seed hardly compresses, so the PNG of 1600×1600 pixels passes
    // the 5 MB checked below; rowstride times height covers any row padding.
    constexpr int side = 1600;
    GPtr<GdkPixbuf> noise(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side));
    std::mt19937 rng(7);
    guchar* px = gdk_pixbuf_get_pixels(noise.get());
    const std::size_t bytes = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(noise.get())) * side;
    for (std::size_t i = 0; i < bytes; ++i) px[i] = static_cast<guchar>(rng());
    ASSERT_TRUE(gdk_pixbuf_save(noise.get(), png.c_str(), "png", nullptr, nullptr));
  }
  ASSERT_GT(std::filesystem::file_size(png), 5'000'000u);
  EXPECT_EQ(call("copy_files", {{"paths", {png}}}).body, "null");
  const std::string uri = "file://" + png;
  // One file gives a uri-list line ended by CRLF, the GNOME copy list "copy\n" plus the URI with
  // no final newline, the bare file name as text, and the PNG bytes themselves.
  EXPECT_EQ(clipboard_target("text/uri-list").out, uri + "\r\n");
  EXPECT_EQ(clipboard_target("x-special/gnome-copied-files").out, "copy\n" + uri);
  EXPECT_EQ(clipboard_target("UTF8_STRING").out, "shot.png");
  const Output picture = clipboard_target("image/png");
  EXPECT_EQ(picture.status, 0);
  EXPECT_TRUE(picture.out == testing_support::read_file(png)) << picture.out.size();

  // A JPEG with an upper-case extension is still offered as image/png, converted and keeping its
  // 64×48 size.
  const std::string jpeg = dir / "photo.JPG";
  ASSERT_TRUE(image_fixtures::write_image(jpeg, "jpeg", 64, 48));
  EXPECT_EQ(call("copy_files", {{"paths", {jpeg}}}).body, "null");
  EXPECT_EQ(image_fixtures::png_size(clipboard_target("image/png").out), std::make_pair(64, 48));

  const std::string big = dir / "big.jpg";
  std::ofstream(big).close();
  // truncate grows the empty file to 60,000,000 zero bytes; such a file is offered as a URI and a
  // name, but not as a picture.
  ASSERT_EQ(::truncate(big.c_str(), 60'000'000), 0);
  EXPECT_EQ(call("copy_files", {{"paths", {big}}}).body, "null");
  auto targets = clipboard_targets();
  EXPECT_TRUE(offers(targets, "text/uri-list"));
  EXPECT_TRUE(offers(targets, "UTF8_STRING"));
  EXPECT_FALSE(offers(targets, "image/png"));

  const std::string odd = write_file(dir / "Grüße an \"alle\".txt", "x");
  // With two files the URIs are percent-encoded ("ü" as %C3%BC, "ß" as %C3%9F, space %20, '"'
  // %22), and neither a name text nor a picture is offered.
  EXPECT_EQ(call("copy_files", {{"paths", {png, odd}}}).body, "null");
  EXPECT_EQ(clipboard_target("text/uri-list").out,
            uri + "\r\nfile://" + dir.path() + "/Gr%C3%BC%C3%9Fe%20an%20%22alle%22.txt\r\n");
  targets = clipboard_targets();
  EXPECT_FALSE(offers(targets, "UTF8_STRING"));
  EXPECT_FALSE(offers(targets, "image/png"));
}

// A copy_files that fails replies with the cause and keeps what the clipboard held before.
TEST_F(DesktopSession, AMissingFileLeavesTheClipboardAlone) {
  ASSERT_EQ(call("copy_text", {{"text", "keep me"}}).body, "null");
  const std::string gone = dir / "gone.png";
  EXPECT_EQ(call("copy_files", {{"paths", {gone}}}).body, gone + " is no longer there");
  EXPECT_EQ(clipboard_target("UTF8_STRING").out, "keep me");
}

namespace {

// A mock D-Bus service (python3-dbusmock) for the life of the object.
class MockService {
 public:
  // Fails quietly: ready_ is true only when the bus was reached, the dbusmock process started, the
  // name gained an owner within 60 seconds and AddMethod succeeded.
  MockService(const std::string& name, const std::string& path, const std::string& method,
              const std::string& in_signature)
      : name_(name), path_(path) {
    GError* err = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
    if (err) g_error_free(err);
    // dbusmock gets the bus name, the object path and an interface of the same name as the bus
    // name.
    proc_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "/usr/bin/python3", "-m", "dbusmock", "--session",
                                 name.c_str(), path.c_str(), name.c_str(), nullptr));
    ready_ = bus_ && proc_ && testing_support::run_until([&] { return owned(); }, std::chrono::seconds(60));
    if (!ready_) return;
    // AddMethod arguments: an empty interface, the method, its input signature, an empty output
    // signature and empty code, so each call just returns nothing and is recorded.
    GVariant* r =
        g_dbus_connection_call_sync(bus_.get(), name.c_str(), path.c_str(), "org.freedesktop.DBus.Mock", "AddMethod",
                                    g_variant_new("(sssss)", "", method.c_str(), in_signature.c_str(), "", ""), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    ready_ = r != nullptr;
    if (r) g_variant_unref(r);
  }
  // Ends the mock and waits for it, so its bus name is released before another mock or test needs
  // it.
  ~MockService() {
    if (proc_) {
      g_subprocess_send_signal(proc_.get(), SIGTERM);
      g_subprocess_wait(proc_.get(), nullptr, nullptr);
    }
  }
  // Copying is disabled so exactly one object ends the mock process.
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }

  // The arguments of each call the mock received, as GVariant text.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    GVariant* r =
        g_dbus_connection_call_sync(bus_.get(), name_.c_str(), path_.c_str(), "org.freedesktop.DBus.Mock", "GetCalls",
                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!r) return out;
    GVariant* list = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* call = g_variant_get_child_value(list, i);
      GVariant* args = g_variant_get_child_value(call, 2);
      gchar* text = g_variant_print(args, FALSE);
      out.emplace_back(text);
      g_free(text);
      g_variant_unref(args);
      g_variant_unref(call);
    }
    g_variant_unref(list);
    g_variant_unref(r);
    return out;
  }

 private:
  bool owned() {
    // Asks the bus daemon whether the name has an owner yet; a failed call counts as not owned.
    GVariant* r = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    // Sleeps 20 ms before answering "not yet", so the polling loop does not spin hard.
    if (!has) g_usleep(20000);
    return has != FALSE;
  }

  std::string name_, path_;
  GPtr<GDBusConnection> bus_;
  GPtr<GSubprocess> proc_;
  bool ready_ = false;
};

}  // namespace

TEST_F(DesktopSession, InformationWindowAndPreviewGoToTheSessionServices) {
  // The name's double quotes, spaces and backslash appear percent-encoded in the URI as %22, %20
  // and %5C.
  const std::string path = write_file(dir / "a \"quoted\" back\\slash.txt", "x");
  const std::string uri = "file://" + dir.path() + "/a%20%22quoted%22%20back%5Cslash.txt";
  // With neither service on the bus, each command replies with the path and the bus name it looked
  // for.
  EXPECT_EQ(call("native_info", {{"path", path}}).body,
            path + ": no file manager offers an information window (org.freedesktop.FileManager1)");
  EXPECT_EQ(call("quick_look", {{"path", path}}).body,
            path + ": no previewer is available (org.gnome.NautilusPreviewer)");
  {
    // Each mock lives in its own block, so it has ended before the next one starts.
    MockService fm("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "ShowItemProperties", "ass");
    ASSERT_TRUE(fm.ready());
    EXPECT_EQ(call("native_info", {{"path", path}}).body, "null");
    std::vector<std::string> calls;
    // The recorded call is polled for, since the reply can arrive before the mock has logged it.
    ASSERT_TRUE(testing_support::run_until([&] { return !(calls = fm.calls()).empty(); }));
    // ShowItemProperties receives an array with the one URI and an empty startup id.
    EXPECT_EQ(calls, std::vector<std::string>{"[<['" + uri + "']>, <''>]"});
  }
  {
    MockService previewer("org.gnome.NautilusPreviewer", "/org/gnome/NautilusPreviewer", "ShowFile", "sib");
    ASSERT_TRUE(previewer.ready());
    EXPECT_EQ(call("quick_look", {{"path", path}}).body, "null");
    std::vector<std::string> calls;
    ASSERT_TRUE(testing_support::run_until([&] { return !(calls = previewer.calls()).empty(); }));
    // ShowFile receives the URI, 0 and false.
    EXPECT_EQ(calls, std::vector<std::string>{"[<'" + uri + "'>, <0>, <false>]"});
  }
}

namespace {

// Desktop files, a default in mimeapps.list and icons, in XDG folders of their own;
// the system's MIME database is linked in so files still get their types, but none of
// the system's applications are seen.
class AppFixture {
 public:
  // record.sh writes each argument on its own line into "launched", and owner_all makes it
  // executable.
  AppFixture() {
    std::filesystem::create_directories(dir_ / "data/applications");
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "sys");
    std::filesystem::create_directories(dir_ / "sysconf");
    std::filesystem::create_directory_symlink("/usr/share/mime", dir_ / "sys/mime");
    record_ = write_file(dir_ / "record.sh",
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir_ / "launched" + "'\n");
    std::filesystem::permissions(record_, std::filesystem::perms::owner_all);
    image_fixtures::write_image(dir_ / "icon48.png", "png", 48, 48);
    image_fixtures::write_image(dir_ / "icon16.png", "png", 16, 16);
    image_fixtures::write_image(dir_ / "wide.png", "png", 64, 20);
    // All three applications claim text/plain and point at icons of 48×48, 16×16 and 64×20 pixels,
    // each drawn at 32×32 in the listing.
    add_app("mine", "Mine Editor", dir_ / "icon48.png");
    add_app("zed", "zed", dir_ / "icon16.png");
    add_app("alpha", "Alpha", dir_ / "wide.png");
    // A Type=Link entry, which must not count as an application.
    write_file(dir_ / "data/applications/link.desktop",
               "[Desktop Entry]\nType=Link\nName=Web\nURL=https://example.invalid/\n");
    // mimeapps.list makes "mine" the default for text/plain, while the cache lists the three in
    // another order.
    write_file(dir_ / "config/mimeapps.list", "[Default Applications]\ntext/plain=mine.desktop\n");
    // The index update-desktop-database keeps, through which GIO finds applications by type.
    write_file(dir_ / "data/applications/mimeinfo.cache",
               "[MIME Cache]\ntext/plain=zed.desktop;mine.desktop;alpha.desktop;\n");
  }

  [[nodiscard]] std::string desktop_file(const std::string& id) const {
    return dir_ / ("data/applications/" + id + ".desktop");
  }
  [[nodiscard]] std::string launched_file() const { return dir_ / "launched"; }
  [[nodiscard]] std::string file(const std::string& name) const { return dir_ / name; }

  // ovk-invoke with this fixture's XDG folders; the reply or error text and the status.
  Output invoke(const std::string& name, const ipc::Json& args) const {
    // The XDG folders are passed as shell assignments in front of the command.
    const std::string env = "XDG_DATA_HOME='" + dir_ / "data" + "' XDG_DATA_DIRS='" + dir_ / "sys" +
                            "' XDG_CONFIG_HOME='" + dir_ / "config" + "' XDG_CONFIG_DIRS='" + dir_ / "sysconf" + "' ";
    std::string quoted_args = args.dump();
    std::string escaped;
    // Each single quote in the JSON becomes '\'' (close, escaped quote, reopen), so "it's" goes in
    // as 'it'\''s' and the shell hands the JSON over as one argument.
    for (char c : quoted_args) escaped += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    Output o;
    o.out = testing_support::run_capture(
        env + testing_support::build_path("tools/ovk-invoke") + " " + name + " '" + escaped + "' 2>&1", &o.status);
    return o;
  }

 private:
  void add_app(const std::string& id, const std::string& name, const std::string& icon) {
    // Each entry runs record.sh with %F and names the given icon file by its path.
    write_file(desktop_file(id), "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + record_ +
                                     " %F\nIcon=" + icon + "\nMimeType=text/plain;\n");
  }

  TempDir dir_;
  std::string record_;
};

}  // namespace

// The default comes first, then the rest by name, whatever the cache order.
TEST(OpenWith, ListsTheDefaultFirstThenByNameWithIcons) {
  AppFixture fx;
  const std::string text = write_file(fx.file("notes.txt"), "plain words\n");
  const Output listed = fx.invoke("open_with_apps", {{"path", text}});
  ASSERT_EQ(listed.status, 0) << listed.out;
  const ipc::Json apps = ipc::Json::parse(listed.out);
  ASSERT_EQ(apps.size(), 3u) << listed.out;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Mine Editor", "mine"}, {"Alpha", "alpha"}, {"zed", "zed"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& a = apps[i];
    EXPECT_EQ(a["name"], expected[i].first);
    EXPECT_EQ(a["path"], fx.desktop_file(expected[i].second));
    EXPECT_EQ(a["is_default"], i == 0);
    EXPECT_TRUE(a["version"].is_null());
    ASSERT_TRUE(a["icon"].is_array()) << a.dump();
    std::string png;
    // The icon arrives as a JSON array of byte values, rebuilt here into PNG bytes.
    for (const auto& b : a["icon"]) png.push_back(static_cast<char>(b.get<int>()));
    EXPECT_EQ(image_fixtures::png_size(png), std::make_pair(32, 32)) << expected[i].first;
  }
  EXPECT_EQ(fx.invoke("open_with_apps", {{"path", "ovk://c1/notes.txt"}}).out,
            "That operation is local-only for now\n");
}

TEST(OpenWith, StartsTheDesktopApplicationWithThePaths) {
  AppFixture fx;
  const std::string odd = write_file(fx.file("it's a \"test\" file.txt"), "x");
  const std::string other = write_file(fx.file("-second.txt"), "y");
  // Both paths, one with quotes and one starting with '-', must reach the program as separate,
  // unchanged arguments.
  const Output opened = fx.invoke("open_with", {{"app", fx.desktop_file("alpha")}, {"paths", {odd, other}}});
  EXPECT_EQ(opened.status, 0) << opened.out;
  EXPECT_EQ(opened.out, "null\n");
  // The script writes asynchronously, so the file is polled for until it has content.
  ASSERT_TRUE(testing_support::run_until(
      [&] { return std::filesystem::exists(fx.launched_file()) && std::filesystem::file_size(fx.launched_file()) > 0; },
      std::chrono::seconds(20)));
  EXPECT_EQ(testing_support::read_file(fx.launched_file()), odd + "\n" + other + "\n");

  // A program path or a link entry would not be an application; an entry that is gone
  // (its application uninstalled since it was chosen) is no longer installed.
  std::filesystem::remove(fx.launched_file());
  // Each refusal exits with status 1 and prints "<app>: <cause>".
  for (const auto& [app, cause] :
       {std::pair{std::string("/bin/sh"), "not an application"}, std::pair{fx.file("record.sh"), "not an application"},
        std::pair{fx.desktop_file("link"), "not an application"},
        std::pair{fx.desktop_file("gone"), "not installed"}}) {
    const Output o = fx.invoke("open_with", {{"app", app}, {"paths", {odd}}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, app + ": " + cause + "\n");
  }
  // Waits a little so that a wrongly started program would have time to write the file.
  testing_support::run_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(fx.launched_file()));
}

namespace {

// Returns a visible application chooser among the toplevel windows, the last one found if several;
// only the list is freed, not the windows.
GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    auto* w = static_cast<GtkWidget*>(l->data);
    if (GTK_IS_APP_CHOOSER_DIALOG(w) && gtk_widget_get_visible(w)) found = w;
  }
  g_list_free(toplevels);
  return found;
}

// Depth-first search through container children for the first tree view, stopping as soon as one
// is found.
GtkTreeView* tree_view_in(GtkWidget* w) {
  if (GTK_IS_TREE_VIEW(w)) return GTK_TREE_VIEW(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = tree_view_in(static_cast<GtkWidget*>(l->data));
  }
  g_list_free(children);
  return found;
}

// Selects the chooser's row for `desktop_file`, as a click would.
bool select_app(GtkWidget* dialog, const std::string& desktop_file) {
  GtkTreeView* view = tree_view_in(dialog);
  if (!view) return false;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  int column = -1;
  // Uses the model column holding GAppInfo objects, the last one if several; with none the row
  // loop never starts.
  for (int i = 0; i < gtk_tree_model_get_n_columns(model); ++i) {
    if (gtk_tree_model_get_column_type(model, i) == G_TYPE_APP_INFO) column = i;
  }
  GtkTreeIter it;
  for (bool more = column >= 0 && gtk_tree_model_get_iter_first(model, &it); more;
       more = gtk_tree_model_iter_next(model, &it)) {
    GAppInfo* app = nullptr;
    // gtk_tree_model_get hands out a new reference to the object, which is dropped after the file
    // name is compared.
    gtk_tree_model_get(model, &it, column, &app, -1);
    if (!app) continue;
    const char* file = G_IS_DESKTOP_APP_INFO(app) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app)) : nullptr;
    const bool match = file != nullptr && desktop_file == file;
    g_object_unref(app);
    if (match) {
      gtk_tree_selection_select_iter(gtk_tree_view_get_selection(view), &it);
      return true;
    }
  }
  // False when there is no tree view, no application column or no row for that desktop file.
  return false;
}

}  // namespace

TEST_F(DesktopSession, ChooserAnswersThePickedDesktopFileOrNull) {
  // The viewer goes into the session's user data folder, and the cache maps octet-stream to it, so
  // the chooser lists it.
  const std::string apps = std::string(g_get_user_data_dir()) + "/applications";
  const std::string viewer = write_file(apps + "/ovk-test-viewer.desktop",
                                        "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=/bin/true %f\n"
                                        "MimeType=application/octet-stream;\n");
  write_file(apps + "/mimeinfo.cache", "[MIME Cache]\napplication/octet-stream=ovk-test-viewer.desktop;\n");

  struct Case {
    // Cancel and closing the window answer null; OK after selecting the viewer answers its path as
    // a JSON string.
    std::function<void(GtkWidget*)> act;
    std::string reply;
  } cases[] = {
      {[](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); }, "null"},
      {[](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); }, "null"},
      {[&](GtkWidget* d) {
         // A failed ASSERT here only returns from the lambda, skipping the OK response.
         ASSERT_TRUE(select_app(d, viewer));
         gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
       },
       ipc::Json(viewer).dump()},
  };
  for (const auto& c : cases) {
    std::optional<Reply> got;
    // The command is sent without waiting, and the loop is spun until the dialog shows up.
    router.call("choose_app", "{}", [&](Reply r) { got = std::move(r); });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(testing_support::run_until([&] { return (dialog = open_chooser()) != nullptr; }));
    // The dialog does not hold up the main loop: other commands are answered meanwhile.
    EXPECT_EQ(call("copy_text", {{"text", "while choosing"}}).body, "null");
    // Still no answer while the dialog is open.
    EXPECT_FALSE(got);
    c.act(dialog);
    ASSERT_TRUE(testing_support::run_until([&] { return got.has_value(); }));
    EXPECT_EQ(got->body, c.reply);
    // After the response the dialog must be gone, so the next case finds a fresh one.
    EXPECT_EQ(open_chooser(), nullptr);
  }
}
