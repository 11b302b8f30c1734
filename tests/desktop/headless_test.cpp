// The desktop facilities of a process without a window (the headless tools): the
// clipboard and the chooser refuse with their cause, and application icons are still
// drawn, from their files or by name from the hicolor theme and the pixmaps folders.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/platform_state.hpp"
#include "desktop/copy_to_clipboard.hpp"
#include "image_fixtures.hpp"
#include "support/temp_dir.hpp"

using testing_support::TempDir;

TEST(HeadlessDesktop, TheClipboardAndTheChooserNeedAWindow) {
  const auto display = app::headless_facilities();
  EXPECT_EQ(display.clipboard->set_text("x"), base::fail("this program has no window to hold it"));
  EXPECT_EQ(display.clipboard->set_files({{"file:///tmp/a"}, "a", std::nullopt}),
            base::fail("this program has no window to hold it"));
  EXPECT_EQ(desktop::copy_text(display.clipboard, "x"),
            base::fail("The clipboard refused the text: this program has no window to hold it"));

  std::optional<Result<std::optional<std::string>>> chosen;
  display.applications->choose([&](Result<std::optional<std::string>> r) { chosen = std::move(r); });
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, base::fail("No application chooser can be shown: this program has no window"));
}

// The only case here that reads the XDG data folders, so it sets them before GLib first
// looks (GLib keeps what it found for the life of the process).
TEST(HeadlessDesktop, IconsFromFilesTheHicolorThemeAndPixmaps) {
  TempDir dir;
  const std::string user = dir / "user", sys = dir / "sys";
  std::filesystem::create_directories(user + "/icons/hicolor/48x48/apps");
  std::filesystem::create_directories(user + "/icons/hicolor/16x16/apps");
  std::filesystem::create_directories(sys + "/icons/hicolor/256x256/apps");
  std::filesystem::create_directories(sys + "/pixmaps");
  // The system's MIME database, by which the image loaders tell the formats apart.
  std::filesystem::create_directory_symlink("/usr/share/mime", sys + "/mime");
  ASSERT_TRUE(image_fixtures::write_image(user + "/icons/hicolor/48x48/apps/ovk-mine.png", "png", 48, 48));
  ASSERT_TRUE(image_fixtures::write_image(user + "/icons/hicolor/16x16/apps/ovk-small.png", "png", 16, 16));
  ASSERT_TRUE(image_fixtures::write_image(sys + "/icons/hicolor/256x256/apps/ovk-big.png", "png", 256, 128));
  ASSERT_TRUE(image_fixtures::write_image(sys + "/pixmaps/ovk-pix.png", "png", 20, 40));
  ASSERT_TRUE(image_fixtures::write_image(dir / "own.png", "png", 64, 20));
  testing_support::write_file(dir / "not-a-picture.png", "plain words");
  ASSERT_EQ(::setenv("XDG_DATA_HOME", user.c_str(), 1), 0);
  ASSERT_EQ(::setenv("XDG_DATA_DIRS", sys.c_str(), 1), 0);

  const auto apps = app::headless_facilities().applications;
  const struct {
    std::string icon;
    int size;
    bool drawn;
  } cases[] = {
      {"ovk-mine", 32, true},                            // the user's theme folder, scaled down
      {"ovk-small", 32, true},                           // only a smaller one: scaled up
      {"ovk-big", 32, true},                             // the system's, not square
      {"ovk-pix", 24, true},                             // no theme entry: pixmaps
      {". GThemedIcon ovk-missing ovk-mine", 32, true},  // the first name that is found
      {dir / "own.png", 32, true},                       // a file of its own
      {"ovk-missing", 32, false},
      {dir / "not-a-picture.png", 32, false},
      {"", 32, false},
  };
  for (const auto& c : cases) {
    const auto png = apps->icon_png(c.icon, c.size);
    ASSERT_EQ(png.has_value(), c.drawn) << c.icon;
    if (!png) continue;
    EXPECT_EQ(image_fixtures::png_size(std::string(png->begin(), png->end())), std::make_pair(c.size, c.size))
        << c.icon;
  }
}
