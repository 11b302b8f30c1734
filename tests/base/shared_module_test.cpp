/*
 * Checks how the module folder follows from the executable's path, and how SharedModule reports
 * failures. Opening a missing file or one that is not a shared object fails, as does looking up an
 * absent symbol. Each error text starts with the path or library name and ": ", and names it only
 * once.
 */
#include "base/shared_module.hpp"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(SharedModule, FolderFollowsTheExecutableOnly) {
  struct Row {
    std::string exe;
    std::string dir;
  } rows[] = {
      {"/src/build/tools/ovk-invoke", "/src/build/lib/orvane-kestrune"},
      {"/src/build/src/shell/orvane-kestrune", "/src/build/lib/orvane-kestrune"},
      // Installed: beside bin/, whatever the prefix.
      {"/usr/bin/orvane-kestrune", "/usr/lib/orvane-kestrune"},
      {"/opt/x/bin/orvane-kestrune", "/opt/x/lib/orvane-kestrune"},
      // A folder whose name merely begins with the build tree's is not inside it.
      {"/src/build2/bin/orvane-kestrune", "/src/build2/lib/orvane-kestrune"},
      {"/src/build", "/lib/orvane-kestrune"},
  };
  // An executable under the build root gets the build's module folder. Any other gets
  // lib/orvane-kestrune two levels above the executable. "/src/build" is the root itself, not
  // inside it, so two levels up is "/" and the result is "/lib/orvane-kestrune".
  for (const auto& r : rows) {
    EXPECT_EQ(base::module_dir_for(r.exe, "/src/build", "/src/build/lib/orvane-kestrune"), r.dir) << r.exe;
  }
}

TEST(SharedModule, RunningFromTheBuildTreeFindsItsModuleFolder) {
  // Run on this test binary, module_dir must give the folder named by OVK_BUILD_MODULE_DIR.
  auto dir = base::module_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, OVK_BUILD_MODULE_DIR);
}

TEST(SharedModule, FailuresNameTheModuleAndTheLoadersText) {
  const std::string missing = std::string(OVK_BUILD_MODULE_DIR) + "/no-such-module.so";
  auto none = base::SharedModule::open(missing);
  ASSERT_FALSE(none);
  // rfind with position 0 returns 0 only when the text begins with the path and ": ".
  EXPECT_EQ(none.error().text.rfind(missing + ": ", 0), 0u) << none.error();
  EXPECT_NE(none.error().text.find("No such file"), std::string::npos) << none.error();
  // The loader names the path itself: it is said once.
  EXPECT_EQ(none.error().text.find(missing, 1), std::string::npos) << none.error();

  // A file that is no shared object is refused, never run.
  const std::string not_elf = std::string(OVK_SOURCE_FILE);
  auto bad = base::SharedModule::open(not_elf);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text.rfind(not_elf + ": ", 0), 0u) << bad.error();
  EXPECT_EQ(bad.error().text.find(not_elf, 1), std::string::npos) << bad.error();

  // The bare name is resolved through the dynamic loader's search. strlen obtained through
  // function<> must work as usual, giving 4 for "four".
  auto libc = base::SharedModule::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  auto length = libc->function<std::size_t (*)(const char*)>("strlen");
  ASSERT_TRUE(length) << length.error();
  EXPECT_EQ((*length)("four"), 4u);
  auto absent = libc->function<void (*)()>("ovk_no_such_symbol");
  ASSERT_FALSE(absent);
  // A missing symbol's error starts with the library name as it was given to open.
  EXPECT_EQ(absent.error().text.rfind("libc.so.6: ", 0), 0u) << absent.error();
}

}  // namespace
