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
  const std::string with_nul("/a\0b", 4);
  std::string nul_refused = with_nul;
  nul_refused += ": not a valid path";
  EXPECT_EQ(base::require_absolute(with_nul).error(), nul_refused);
  EXPECT_TRUE(base::require_absolute("/a b").has_value());
}

}  // namespace
