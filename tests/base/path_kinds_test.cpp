/*
 * Checks the path classification helpers: where an archive path's separator sits, which paths the
 * local-only and absolute-path guards refuse and with what message, and which folders a delete
 * refuses.
 */
#include "base/path_kinds.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PathKinds, ArchiveSeparatorIsTheFirstBangThatEndsAZipName) {
  struct Row {
    std::string path;
    std::size_t at;
  } rows[] = {
      {"/a/b.zip!", 8},
      {"/a/B.ZiP!/x/y", 8},
      {"/a/b.zip!/c.zip!/d", 8},
      {"/a/b!c.zip!/d", 10},  // a "!" that ends no ".zip" name is part of one
      {"/a/b.zip!c.zip!/d", 14},
      {"/a/b.zip!c", std::string::npos},
      {"/a/b.zip!!/c", std::string::npos},
      {"/a/b.zip", std::string::npos},
      {"/a/b.zipx!/c", std::string::npos},
      {".zip!", 4},
      {"zip!", std::string::npos},
      {"/a/b.z\xC4\xB0p!/c", std::string::npos},
  };
  // The expected index is that of the "!" itself: "/a/b.zip" is eight bytes, so its bang sits at
  // 8. A bang counts only after ".zip" in any ASCII case and before end of text or "/". So
  // "/a/b.zip!c.zip!/d" skips the bang at 8 and gives 14, while "\xC4\xB0" is never folded to "i".
  for (const auto& r : rows) {
    EXPECT_EQ(base::archive_separator(r.path), r.at) << r.path;
    EXPECT_EQ(base::is_archive_path(r.path), r.at != std::string::npos) << r.path;
  }
}

TEST(PathKinds, LocalGuardsNameThePath) {
  EXPECT_EQ(base::refuse_non_local({"/ok", "ovk://c1/x"}).error(), std::string(base::kLocalOnly));
  EXPECT_EQ(base::refuse_non_local({"/ok", "/a/b.zip!/c"}).error(),
            "/a/b.zip!/c: items inside an archive cannot be deleted");
  EXPECT_EQ(base::refuse_non_local({"photos://"}).error(),
            "photos://: items of the photo library cannot be deleted here");
  EXPECT_EQ(base::refuse_non_local({"rel/x"}).error(), "rel/x: not an absolute path");
  EXPECT_TRUE(base::refuse_non_local({"/a", "/b.zip"}).has_value());
  EXPECT_EQ(base::require_absolute("-x").error(), "-x: not an absolute path");
  // The length is given explicitly because a string literal would end at the NUL.
  const std::string with_nul("/a\0b", 4);
  std::string nul_refused = with_nul;
  nul_refused += ": not a valid path";
  EXPECT_EQ(base::require_absolute(with_nul).error(), nul_refused);
  EXPECT_TRUE(base::require_absolute("/a b").has_value());
}

// A delete never takes a root or a folder named through a dot segment; every other path
// passes, names that merely begin or end with dots included.
TEST(PathKinds, DeletesRefuseRootsAndDotSegments) {
  struct Row {
    std::string path;
    bool refused;
  } rows[] = {
      {"/", true},
      {"//", true},
      {"/.", true},
      {"/..", true},
      {"/a/..", true},
      {"/a/../", true},
      {"/a/b/.", true},
      {"/a/b/./", true},
      {"ovk://s/", true},
      {"ovk://s", true},
      {"ovk://s//", true},
      {"ovk://s/.", true},
      {"ovk://s/docs/..", true},
      {"ovk://s/docs/sub/../", true},
      {"ovk://s/docs/./", true},
      {"/a", false},
      {"/a/", false},
      {"/a/../b", false},
      {"/a/...", false},
      {"/a/.hidden", false},
      {"/a/x..", false},
      {"ovk://s/a", false},
      {"ovk://s/a/", false},
      {"ovk://s/../a", false},
      {"ovk://s/a/..b", false},
  };
  for (const Row& row : rows) {
    // The row's path is paired with one that passes, so any refusal comes from the row. A wrongly
    // passed path compares as "passed", which shows in the failure.
    const auto got = base::refuse_folder_delete({"/fine", row.path});
    if (row.refused) {
      EXPECT_EQ(got ? std::string("passed") : got.error(), row.path + ": refusing to delete this folder") << row.path;
    } else {
      EXPECT_TRUE(got.has_value()) << row.path << ": " << got.error();
    }
  }
}

}  // namespace
