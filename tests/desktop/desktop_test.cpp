// The desktop commands' logic over recording fakes, through the real router and table.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "desktop/app_choice.hpp"
#include "desktop/copy_to_clipboard.hpp"
#include "desktop/handoffs.hpp"
#include "fake_platform.hpp"
#include "image_fixtures.hpp"
#include "ipc/headless_app.hpp"
#include "ipc/router.hpp"
#include "platform/linux/facilities.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

using ipc::Reply;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Each test runs commands through the real router and command table, with the four recording fakes
// put into the app's state; because the fakes are held by shared pointers, the test reads back
// through the same objects whatever a command recorded.
class DesktopCommands : public ::testing::Test {
 protected:
  // The router takes app by reference; app is declared before router, so it is already constructed
  // when this initializer runs.
  DesktopCommands() : router(app::command_table(), app) {
    app::register_shared_state(app.state());
    app.state().put<platform::Clipboard>(clipboard);
    app.state().put<platform::Applications>(apps);
    app.state().put<platform::FileManager>(file_manager);
    app.state().put<platform::Launcher>(launcher);
  }

  // Spins the main loop until the router's reply callback fires; if run_until gives up, the
  // expectation fails naming the command and an error reply "no reply" is returned, so later
  // checks fail instead of reading an empty optional.
  Reply call(const std::string& name, const std::string& args) {
    std::optional<Reply> got;
    router.call(name, args, [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(testing_support::run_until([&] { return got.has_value(); })) << name;
    return got.value_or(Reply::error("no reply"));
  }

  // Turns a path list into JSON array text, e.g. {"a","b"} becomes ["a","b"], for splicing into a
  // command's argument object.
  static std::string json_list(const std::vector<std::string>& items) {
    ipc::Json j = items;
    return j.dump();
  }

  // Holds the real files that the commands check on disk.
  TempDir dir;
  ipc::HeadlessApp app;
  ipc::Router router;
  std::shared_ptr<fakes::Clipboard> clipboard = std::make_shared<fakes::Clipboard>();
  std::shared_ptr<fakes::Applications> apps = std::make_shared<fakes::Applications>();
  std::shared_ptr<fakes::FileManager> file_manager = std::make_shared<fakes::FileManager>();
  std::shared_ptr<fakes::Launcher> launcher = std::make_shared<fakes::Launcher>();
};

}  // namespace

TEST_F(DesktopCommands, CopyFilesRefusesBeforeTouchingTheClipboard) {
  const std::string here = write_file(dir / "here.txt", "x");
  const std::string gone = dir / "gone.txt";
  // The length 15 in the NUL case keeps the embedded byte: 13 characters of /etc/hostname, the
  // NUL, then x; without the length the string would end at the NUL.
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {{}, "Nothing selected"},
      {{gone, "ovk://c1/a"}, "That operation is local-only for now"},
      {{here, gone}, gone + " is no longer there"},
      // A NUL byte is refused by the shared path-argument check before the command runs.
      {{here, std::string("/etc/hostname\0x", 15)},
       std::string("/etc/hostname\0x", 15) + ": Invalid argument (os error 22)"},
      // Exists, but a relative path has no file URI.
      {{"."}, "The clipboard refused the files"},
  };
  for (const auto& c : cases) {
    const Reply r = call("copy_files", R"({"paths":)" + json_list(c.paths) + "}");
    EXPECT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.body, c.error);
  }
  // The fake records every set_files call, refused ones included, so an empty list shows that no
  // case reached the clipboard at all.
  EXPECT_TRUE(clipboard->clips.empty());
}

// URIs come back in the given order, with the space percent-encoded ("a b.txt" becomes
// "a%20b.txt"); main_thread_only is still true only if every set_files call ran on the main
// thread.
TEST_F(DesktopCommands, CopyFilesSetsTheClipOnTheMainThread) {
  const std::string a = write_file(dir / "a b.txt", "x");
  const std::string b = write_file(dir / "b.txt", "y");
  EXPECT_EQ(call("copy_files", R"({"paths":)" + json_list({a, b}) + "}").body, "null");
  ASSERT_EQ(clipboard->clips.size(), 1u);
  EXPECT_EQ(clipboard->clips[0].uris,
            (std::vector<std::string>{"file://" + dir.path() + "/a%20b.txt", "file://" + dir.path() + "/b.txt"}));
  EXPECT_TRUE(clipboard->main_thread_only);

  // With refuse set and an empty cause, the reply is the bare message; once a cause is set, it
  // follows after a colon.
  clipboard->refuse = true;
  EXPECT_EQ(call("copy_files", R"({"paths":)" + json_list({a}) + "}").body, "The clipboard refused the files");
  clipboard->cause = "no graphical display";
  EXPECT_EQ(call("copy_files", R"({"paths":)" + json_list({a}) + "}").body,
            "The clipboard refused the files: no graphical display");
}

// The non-ASCII text is passed to the clipboard as given, and refusals are worded as in
// copy_files, with "text" in place of "files".
TEST_F(DesktopCommands, CopyText) {
  EXPECT_EQ(call("copy_text", R"({"text":"/home/u/ä b"})").body, "null");
  EXPECT_EQ(clipboard->texts, std::vector<std::string>{"/home/u/ä b"});
  clipboard->refuse = true;
  EXPECT_EQ(call("copy_text", R"({"text":"x"})").body, "The clipboard refused the text");
  clipboard->cause = "no graphical display";
  EXPECT_EQ(call("copy_text", R"({"text":"x"})").body, "The clipboard refused the text: no graphical display");
}

// Expectations by type: a .png file is passed through byte for byte even when it holds no picture
// (fake.png), JPEG and BMP are decoded into a PNG of the same size, and other files, a folder
// named .png and files over the size limit get no picture.
TEST(FileClip, NamesAndPicturesOfASingleFile) {
  TempDir dir;
  ASSERT_TRUE(image_fixtures::write_image(dir / "shot.png", "png", 40, 30));
  ASSERT_TRUE(image_fixtures::write_image(dir / "IMG_0001.JPG", "jpeg", 20, 10));
  ASSERT_TRUE(image_fixtures::write_image(dir / "pic.bmp", "bmp", 8, 8));
  write_file(dir / "notes.jpg", "not a picture");
  write_file(dir / "fake.png", "not a picture either");
  write_file(dir / "readme.txt", "text");
  std::filesystem::create_directory(dir / "shots.png");
  // Pass-through PNGs make the limit cheap to probe: sparse files of zeros.
  for (auto [name, size] :
       {std::pair{"limit.png", desktop::kClipImageLimit}, std::pair{"over.png", desktop::kClipImageLimit + 1}}) {
    // Creating the file empty and then truncating it up to the size writes no data, so a file at
    // the limit costs almost no disk.
    std::ofstream(dir / name).close();
    ASSERT_EQ(::truncate((dir / name).c_str(), static_cast<off_t>(size)), 0);
  }

  // none: no PNG attached; same_bytes: the file's own bytes; decoded: a PNG whose size must equal
  // the case's width and height.
  enum class Png { none, same_bytes, decoded };
  struct Case {
    std::string name;
    Png png;
    std::pair<int, int> size{};
  } cases[] = {
      {"shot.png", Png::same_bytes},     {"IMG_0001.JPG", Png::decoded, {20, 10}},
      {"pic.bmp", Png::decoded, {8, 8}}, {"notes.jpg", Png::none},
      {"fake.png", Png::same_bytes},     {"readme.txt", Png::none},
      {"shots.png", Png::none},          {"limit.png", Png::same_bytes},
      {"over.png", Png::none},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    auto clip = desktop::file_clip({path});
    ASSERT_TRUE(clip) << c.name;
    EXPECT_EQ(clip->uris, std::vector<std::string>{"file://" + path}) << c.name;
    EXPECT_EQ(clip->name, c.name);
    switch (c.png) {
      case Png::none:
        EXPECT_FALSE(clip->png) << c.name;
        break;
      case Png::same_bytes:
        ASSERT_TRUE(clip->png) << c.name;
        EXPECT_TRUE(*clip->png == testing_support::read_file(path)) << c.name;
        break;
      case Png::decoded:
        ASSERT_TRUE(clip->png) << c.name;
        // png_size gives width and height, so IMG_0001.JPG written at 20x10 must decode to {20,
        // 10}.
        EXPECT_EQ(image_fixtures::png_size(*clip->png), c.size) << c.name;
        break;
    }
  }
}

// With two files the clip carries both URIs but neither a name nor a picture.
TEST(FileClip, SeveralFilesAndEncodedUris) {
  TempDir dir;
  ASSERT_TRUE(image_fixtures::write_image(dir / "a.png", "png", 4, 4));
  ASSERT_TRUE(image_fixtures::write_image(dir / "b.png", "png", 4, 4));
  auto two = desktop::file_clip({dir / "a.png", dir / "b.png"});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->uris.size(), 2u);
  EXPECT_FALSE(two->name);
  EXPECT_FALSE(two->png);

  // Non-ASCII bytes and the characters ", #, % and ? are percent-encoded while the slashes stay;
  // the name is the last component, unencoded.
  auto odd = desktop::file_clip({"/tmp/Ünï cödé/\"q\"#%?.txt"});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->uris.front(), "file:///tmp/%C3%9Cn%C3%AF%20c%C3%B6d%C3%A9/%22q%22%23%25%3F.txt");
  EXPECT_EQ(odd->name, "\"q\"#%?.txt");
  // A relative path cannot become a file URI, so no clip is made.
  EXPECT_FALSE(desktop::file_clip({"rel/a.txt"}));
}

// The default entry comes first even though "Default" would sort after "Alpha"; the rest follow
// the order the test's comment describes.
TEST(AppChoices, OrderAndJson) {
  using desktop::AppChoice;
  std::vector<AppChoice> list = {
      {"zed", "/z.desktop", false, {}, {}},        {"Éclair", "/e1.desktop", false, {}, {}},
      {"Alpha", "/a.desktop", false, {}, {}},      {"Default", "/d.desktop", true, {}, {}},
      {"éclair", "/e2.desktop", false, {}, {}},    {"alpha", "/a2.desktop", false, {}, {}},
      {"Alpha Two", "/a3.desktop", false, {}, {}},
  };
  desktop::order_choices(list);
  std::vector<std::string> paths;
  for (const auto& c : list) paths.push_back(c.path);
  // Lower-cased byte order: "alpha" < "alpha two" < "zed" < "éclair" (UTF-8 above ASCII);
  // equal lower-case names keep the system's order.
  EXPECT_EQ(paths, (std::vector<std::string>{"/d.desktop", "/a.desktop", "/a2.desktop", "/a3.desktop", "/z.desktop",
                                             "/e1.desktop", "/e2.desktop"}));

  // The icon is written as an array of byte values and a missing icon or version as null; the keys
  // come in this fixed order.
  EXPECT_EQ(base::to_json(AppChoice{"Ed", "/x.desktop", true, {}, std::vector<std::uint8_t>{137, 80}}),
            R"({"name":"Ed","path":"/x.desktop","is_default":true,"version":null,"icon":[137,80]})");
  EXPECT_EQ(base::to_json(AppChoice{"Ed", "/x.desktop", false, {}, {}}),
            R"({"name":"Ed","path":"/x.desktop","is_default":false,"version":null,"icon":null})");
}

// A remote path is refused before the application list is asked for, which the empty asked list
// shows.
TEST_F(DesktopCommands, OpenWithAppsDrawsIconsOnTheMainThreadAndSorts) {
  EXPECT_EQ(call("open_with_apps", R"({"path":"ovk://c/x.txt"})").body, "That operation is local-only for now");
  EXPECT_TRUE(apps->asked.empty());

  // The fake's icon is the icon name's first byte and the requested size, so "m-icon" gives
  // [109,32]: 'm' is 109 and the command asks for size 32; Alpha's empty icon name gives null.
  apps->listed = {{"zed", "/z.desktop", false, "z-icon"},
                  {"Alpha", "/a.desktop", false, ""},
                  {"Mine", "/m.desktop", true, "m-icon"}};
  const Reply r = call("open_with_apps", R"({"path":"/tmp/x.txt"})");
  EXPECT_EQ(r.body, R"([{"name":"Mine","path":"/m.desktop","is_default":true,"version":null,"icon":[109,32]},)"
                    R"({"name":"Alpha","path":"/a.desktop","is_default":false,"version":null,"icon":null},)"
                    R"({"name":"zed","path":"/z.desktop","is_default":false,"version":null,"icon":[122,32]}])");
  EXPECT_EQ(apps->asked, std::vector<std::string>{"/tmp/x.txt"});
  EXPECT_TRUE(apps->icons_on_main);

  apps->listed.clear();
  // An empty application list answers an empty JSON array, not null or an error.
  EXPECT_EQ(call("open_with_apps", R"({"path":"/tmp/x.txt"})").body, "[]");
}

// Every refusal happens before anything is launched: remote paths, non-absolute arguments such as
// "-rf", names the system does not list as applications, loadable files without the .desktop form,
// and entries no longer on disk.
TEST_F(DesktopCommands, OpenWithTakesOnlyDesktopApplications) {
  apps->applications = {"/apps/ed.desktop", "/apps/sh"};
  struct Case {
    std::string args, reply;
  } cases[] = {
      {R"({"app":"/bin/sh","paths":["ovk://c/a"]})", "That operation is local-only for now"},
      {R"({"app":"/apps/ed.desktop","paths":["/a","-rf"]})", "-rf: not an absolute path"},
      {R"({"app":"/bin/sh","paths":["/a"]})", "/bin/sh: not an application"},
      // Loads, but is no .desktop file: refused all the same.
      {R"({"app":"/apps/sh","paths":["/a"]})", "/apps/sh: not an application"},
      {R"({"app":"ed.desktop","paths":["/a"]})", "ed.desktop: not an application"},
      // A chosen application whose entry is gone from the disk: uninstalled since.
      {R"({"app":"/apps/gone.desktop","paths":["/a"]})", "/apps/gone.desktop: not installed"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("open_with", c.args).body, c.reply) << c.args;
  EXPECT_TRUE(apps->launches.empty());

  // Both paths go to the application in one launch, in the given order, with the space left as it
  // is.
  EXPECT_EQ(call("open_with", R"({"app":"/apps/ed.desktop","paths":["/a b","/c"]})").body, "null");
  ASSERT_EQ(apps->launches.size(), 1u);
  EXPECT_EQ(apps->launches[0].first, "/apps/ed.desktop");
  EXPECT_EQ(apps->launches[0].second, (std::vector<std::string>{"/a b", "/c"}));

  apps->launch_error = "Failed to execute child process “ed” (No such file or directory)";
  // The launch's failure text reaches the caller unchanged.
  EXPECT_EQ(call("open_with", R"({"app":"/apps/ed.desktop","paths":["/a"]})").body, apps->launch_error);
}

// Only two routes start a terminal through the launcher: the bare name x-terminal-emulator, which
// runs /usr/bin/x-terminal-emulator, and a desktop file with a terminal command; each gets the one
// folder as working directory and no path arguments.
TEST_F(DesktopCommands, ATerminalStartsInTheOneFolderWithoutArguments) {
  const std::string folder = dir / "work dir";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string file = write_file(dir / "notes.txt", "n");
  write_file(dir / "not-an-app.desktop", "[Desktop Entry]\n");  // on disk, but no application the system knows
  apps->applications = {"/apps/term.desktop", "/apps/ed.desktop"};
  apps->terminals["/apps/term.desktop"] = {"/usr/bin/term", "--login"};
  apps->terminals["/apps/gone.desktop"] = {"/usr/bin/gone"};  // a terminal's entry that no longer loads
  const auto args = [](const std::string& chosen, const std::vector<std::string>& paths) {
    return ipc::Json{{"app", chosen}, {"paths", paths}}.dump();
  };

  EXPECT_EQ(call("open_with", args("x-terminal-emulator", {folder})).body, "null");
  EXPECT_EQ(call("open_with", args("/apps/term.desktop", {folder})).body, "null");
  EXPECT_EQ(launcher->started,
            (std::vector<std::vector<std::string>>{{"/usr/bin/x-terminal-emulator"}, {"/usr/bin/term", "--login"}}));
  EXPECT_EQ(launcher->working_dirs, (std::vector<std::string>{folder, folder}));
  // The terminal starts go only through the launcher, never through the applications' launch.
  EXPECT_TRUE(apps->launches.empty());

  // Anything else is as before: other applications get the paths, the bare name takes
  // only one folder, and no other bare program is run.
  struct Case {
    std::string chosen;
    std::vector<std::string> paths;
    std::string reply;
  } refused[] = {
      {"x-terminal-emulator", {file}, "x-terminal-emulator: not an application"},
      {"x-terminal-emulator", {folder, folder}, "x-terminal-emulator: not an application"},
      {"/usr/bin/x-terminal-emulator", {folder}, "/usr/bin/x-terminal-emulator: not an application"},
      {"xterm", {folder}, "xterm: not an application"},
      {"/apps/gone.desktop", {folder}, "/apps/gone.desktop: not installed"},
      {dir / "not-an-app.desktop", {folder}, dir / "not-an-app.desktop" + ": not an application"},
      {dir / "removed.desktop", {file}, dir / "removed.desktop" + ": not installed"},
      {"x-terminal-emulator", {"ovk://c/srv"}, "That operation is local-only for now"},
  };
  // None of the refused choices reaches the launcher or launch, as the counts checked below show.
  for (const auto& c : refused) EXPECT_EQ(call("open_with", args(c.chosen, c.paths)).body, c.reply) << c.chosen;
  EXPECT_EQ(call("open_with", args("/apps/ed.desktop", {folder})).body, "null");
  // A terminal given a file instead of a folder is launched as an ordinary application with that
  // path.
  EXPECT_EQ(call("open_with", args("/apps/term.desktop", {file})).body, "null");
  EXPECT_EQ(launcher->started.size(), 2u);
  ASSERT_EQ(apps->launches.size(), 2u);
  EXPECT_EQ(apps->launches[0], (std::pair<std::string, std::vector<std::string>>{"/apps/ed.desktop", {folder}}));
  EXPECT_EQ(apps->launches[1], (std::pair<std::string, std::vector<std::string>>{"/apps/term.desktop", {file}}));

  // No terminal installed: the launcher cannot find the program.
  launcher->error = base::Error("No such file or directory (os error 2)", base::ErrorKind::not_found);
  // A not_found failure from the launcher becomes "not installed"; any other failure is passed
  // back as it is.
  EXPECT_EQ(call("open_with", args("x-terminal-emulator", {folder})).body, "x-terminal-emulator: not installed");
  launcher->error = base::Error("Permission denied (os error 13)");
  EXPECT_EQ(call("open_with", args("x-terminal-emulator", {folder})).body, launcher->error);
}

// pending_choice is reset each round so that run_until waits for this round's chooser call; the
// reply then depends only on the answer: a pick as a JSON string, none as null, a failure as its
// message.
TEST_F(DesktopCommands, ChooseAppAnswersThePickOrNull) {
  using Answer = Result<std::optional<std::string>>;
  struct Case {
    Answer answer;
    std::string reply;
  } cases[] = {
      {std::optional<std::string>("/apps/ed.desktop"), R"("/apps/ed.desktop")"},
      {std::optional<std::string>(), "null"},
      {base::fail("No application chooser can be shown: no graphical display"),
       "No application chooser can be shown: no graphical display"},
  };
  for (const auto& c : cases) {
    std::optional<Reply> got;
    apps->pending_choice = nullptr;
    router.call("choose_app", "{}", [&](Reply r) { got = std::move(r); });
    ASSERT_TRUE(testing_support::run_until([&] { return apps->pending_choice != nullptr; }));
    EXPECT_TRUE(apps->chooser_on_main);
    // The dialog is open: the main loop keeps running and no reply has come.
    testing_support::run_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    apps->pending_choice(c.answer);
    ASSERT_TRUE(testing_support::run_until([&] { return got.has_value(); }));
    EXPECT_EQ(got->body, c.reply);
  }
}

// Spaces, quotes and the backslash are percent-encoded in the URI that both the information window
// and the preview receive.
TEST_F(DesktopCommands, InformationWindowAndPreviewGetTheExactUri) {
  const std::string path = "/tmp/a \"b\" \\c.txt";
  const std::string uri = "file:///tmp/a%20%22b%22%20%5Cc.txt";
  ipc::Json args = {{"path", path}};
  EXPECT_EQ(call("native_info", args.dump()).body, "null");
  EXPECT_EQ(call("quick_look", args.dump()).body, "null");
  EXPECT_EQ(file_manager->shown, std::vector<std::string>{uri});
  EXPECT_EQ(file_manager->previewed, std::vector<std::string>{uri});

  // "-x" is refused before the file manager is asked; a file manager failure is prefixed with the
  // path, and the count of 2 shows the failed call was still made.
  EXPECT_EQ(call("native_info", R"({"path":"-x"})").body, "-x: not an absolute path");
  file_manager->error = "no file manager offers an information window (org.freedesktop.FileManager1)";
  EXPECT_EQ(call("native_info", args.dump()).body, path + ": " + file_manager->error);
  EXPECT_EQ(file_manager->shown.size(), 2u);
}

// Candidate programs are tried in order and the first one that exists on disk is started with the
// path as its only argument, its output inherited.
TEST(Editor, StartsTheFirstInstalledLauncher) {
  TempDir dir;
  fakes::Launcher launcher;
  const std::vector<std::string> none = {dir / "no/code", dir / "nor/code"};
  EXPECT_EQ(desktop::launch_editor(launcher, none, "/tmp/a.txt"), base::fail("no-editor"));
  EXPECT_TRUE(launcher.started.empty());

  const std::string code = write_file(dir / "bin/code", "#!/bin/sh\n");
  const std::vector<std::string> some = {dir / "no/code", code};
  EXPECT_EQ(desktop::launch_editor(launcher, some, "/tmp/a b.txt"), std::string("VS Code"));
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0], (std::vector<std::string>{code, "/tmp/a b.txt"}));
  EXPECT_EQ(launcher.outputs[0], platform::Launcher::Output::inherit);

  // "--help" is refused before anything starts; with a launcher error the launch is attempted and
  // its message is returned, so the started count becomes 2.
  EXPECT_EQ(desktop::launch_editor(launcher, some, "--help"), base::fail("--help: not an absolute path"));
  launcher.error = base::Error("Permission denied (os error 13)");
  EXPECT_EQ(desktop::launch_editor(launcher, some, "/tmp/a"), base::fail("Permission denied (os error 13)"));
  EXPECT_EQ(launcher.started.size(), 2u);
}

TEST(Window, BringToFrontAsksTheWindow) {
  fakes::Window window;
  EXPECT_TRUE(desktop::bring_to_front(&window));
  EXPECT_EQ(window.raised, 1);
  // Without a window the call fails with a message instead of raising anything.
  EXPECT_EQ(desktop::bring_to_front(nullptr), base::fail("There is no window to bring to the front"));
}

// Skipped when any candidate editor exists, since the real launcher would then actually start it.
TEST_F(DesktopCommands, EditorCommandWithoutAnInstalledEditor) {
  for (const auto& p : desktop::editor_launchers()) {
    if (std::filesystem::exists(p)) GTEST_SKIP() << "an editor is installed at " << p;
  }
  app.state().put<platform::Launcher>(platform::linux_impl::make_launcher());
  EXPECT_EQ(call("open_in_editor", R"({"path":"/tmp/a.txt"})").body, "no-editor");
}
