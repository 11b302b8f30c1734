// The desktop hand-offs against the real desktop pieces: the X clipboard read back by
// xclip, GIO applications from fixture desktop files, the GTK chooser dialog, and
// D-Bus services mocked on the session bus. Runs under with-desktop-session.sh.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "image_fixtures.hpp"
#include "ipc/headless_app.hpp"
#include "ipc/router.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

using ipc::Reply;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

template <class T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct Output {
  int status = -1;
  std::string out;
};

// Runs a program while the main loop keeps going (this process may be the one serving
// its request, as the clipboard owner is).
Output run_serving(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GPtr<GSubprocess> proc(g_subprocess_newv(args.data(),
                                           static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                         G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                           nullptr));
  Output result;
  if (!proc) return result;
  struct Done {
    bool finished = false;
    GBytes* out = nullptr;
  } done;
  g_subprocess_communicate_async(
      proc.get(), nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* d = static_cast<Done*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &d->out, nullptr, nullptr);
        d->finished = true;
      },
      &done);
  EXPECT_TRUE(testing_support::run_until([&] { return done.finished; }, std::chrono::seconds(60)));
  if (done.out) {
    gsize n = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(done.out, &n));
    result.out.assign(bytes, n);
    g_bytes_unref(done.out);
  }
  result.status = g_subprocess_get_exit_status(proc.get());
  return result;
}

Output clipboard_target(const std::string& target) {
  return run_serving({"xclip", "-selection", "clipboard", "-o", "-t", target});
}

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
  DesktopSession() : router(app::command_table(), app) { app::register_shared_state(app.state()); }

  Reply call(const std::string& name, const ipc::Json& args) {
    std::optional<Reply> got;
    router.call(name, args.dump(), [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(testing_support::run_until([&] { return got.has_value(); })) << name;
    return got.value_or(Reply::error("no reply"));
  }

  TempDir dir;
  ipc::HeadlessApp app;
  ipc::Router router;
};

}  // namespace

TEST_F(DesktopSession, TextGoesOnTheClipboard) {
  EXPECT_EQ(call("copy_text", {{"text", "/home/u/ä b.txt"}}).body, "null");
  EXPECT_EQ(clipboard_target("UTF8_STRING").out, "/home/u/ä b.txt");
}

TEST_F(DesktopSession, FilesGoOnTheClipboardForFileManagersToPaste) {
  // A large PNG travels in several parts; its bytes must come back unchanged.
  const std::string png = dir / "shot.png";
  {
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
  EXPECT_EQ(clipboard_target("text/uri-list").out, uri + "\r\n");
  EXPECT_EQ(clipboard_target("x-special/gnome-copied-files").out, "copy\n" + uri);
  EXPECT_EQ(clipboard_target("UTF8_STRING").out, "shot.png");
  const Output picture = clipboard_target("image/png");
  EXPECT_EQ(picture.status, 0);
  EXPECT_TRUE(picture.out == testing_support::read_file(png)) << picture.out.size();

  const std::string jpeg = dir / "photo.JPG";
  ASSERT_TRUE(image_fixtures::write_image(jpeg, "jpeg", 64, 48));
  EXPECT_EQ(call("copy_files", {{"paths", {jpeg}}}).body, "null");
  EXPECT_EQ(image_fixtures::png_size(clipboard_target("image/png").out), std::make_pair(64, 48));

  const std::string big = dir / "big.jpg";
  std::ofstream(big).close();
  ASSERT_EQ(::truncate(big.c_str(), 60'000'000), 0);
  EXPECT_EQ(call("copy_files", {{"paths", {big}}}).body, "null");
  auto targets = clipboard_targets();
  EXPECT_TRUE(offers(targets, "text/uri-list"));
  EXPECT_TRUE(offers(targets, "UTF8_STRING"));
  EXPECT_FALSE(offers(targets, "image/png"));

  const std::string odd = write_file(dir / "Grüße an \"alle\".txt", "x");
  EXPECT_EQ(call("copy_files", {{"paths", {png, odd}}}).body, "null");
  EXPECT_EQ(clipboard_target("text/uri-list").out,
            uri + "\r\nfile://" + dir.path() + "/Gr%C3%BC%C3%9Fe%20an%20%22alle%22.txt\r\n");
  targets = clipboard_targets();
  EXPECT_FALSE(offers(targets, "UTF8_STRING"));
  EXPECT_FALSE(offers(targets, "image/png"));
}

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
  MockService(const std::string& name, const std::string& path, const std::string& method,
              const std::string& in_signature)
      : name_(name), path_(path) {
    GError* err = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
    if (err) g_error_free(err);
    proc_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "/usr/bin/python3", "-m", "dbusmock",
                                 "--session", name.c_str(), path.c_str(), name.c_str(), nullptr));
    ready_ = bus_ && proc_ && testing_support::run_until([&] { return owned(); }, std::chrono::seconds(30));
    if (!ready_) return;
    GVariant* r = g_dbus_connection_call_sync(
        bus_.get(), name.c_str(), path.c_str(), "org.freedesktop.DBus.Mock", "AddMethod",
        g_variant_new("(sssss)", "", method.c_str(), in_signature.c_str(), "", ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    ready_ = r != nullptr;
    if (r) g_variant_unref(r);
  }
  ~MockService() {
    if (proc_) {
      g_subprocess_send_signal(proc_.get(), SIGTERM);
      g_subprocess_wait(proc_.get(), nullptr, nullptr);
    }
  }
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }

  // The arguments of each call the mock received, as GVariant text.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    GVariant* r = g_dbus_connection_call_sync(bus_.get(), name_.c_str(), path_.c_str(),
                                              "org.freedesktop.DBus.Mock", "GetCalls", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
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
    GVariant* r = g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", name_.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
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
  const std::string path = write_file(dir / "a \"quoted\" back\\slash.txt", "x");
  const std::string uri = "file://" + dir.path() + "/a%20%22quoted%22%20back%5Cslash.txt";
  EXPECT_EQ(call("native_info", {{"path", path}}).body,
            path + ": no file manager offers an information window (org.freedesktop.FileManager1)");
  EXPECT_EQ(call("quick_look", {{"path", path}}).body,
            path + ": no previewer is available (org.gnome.NautilusPreviewer)");
  {
    MockService fm("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "ShowItemProperties", "ass");
    ASSERT_TRUE(fm.ready());
    EXPECT_EQ(call("native_info", {{"path", path}}).body, "null");
    std::vector<std::string> calls;
    ASSERT_TRUE(testing_support::run_until([&] { return !(calls = fm.calls()).empty(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"[<['" + uri + "']>, <''>]"});
  }
  {
    MockService previewer("org.gnome.NautilusPreviewer", "/org/gnome/NautilusPreviewer", "ShowFile", "sib");
    ASSERT_TRUE(previewer.ready());
    EXPECT_EQ(call("quick_look", {{"path", path}}).body, "null");
    std::vector<std::string> calls;
    ASSERT_TRUE(testing_support::run_until([&] { return !(calls = previewer.calls()).empty(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"[<'" + uri + "'>, <0>, <false>]"});
  }
}
