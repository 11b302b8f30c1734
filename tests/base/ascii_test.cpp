/*
 * Checks that the ASCII helpers fold case only for the letters A to Z. Lowering leaves punctuation
 * and non-ASCII bytes alone, and the no-case equal, prefix and suffix checks each match a table of
 * expected results.
 */
#include "base/ascii.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(base::ascii_lower("Content-TYPE: X"), "content-type: x");
  // Bytes outside ASCII stay as they are, whatever the locale would say of them.
  EXPECT_EQ(base::ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
  // These four characters sit just outside the letter ranges ('@' before 'A', '[' after 'Z', '`'
  // before 'a', '{' after 'z'), so an off-by-one range check would change them.
  EXPECT_EQ(base::ascii_lower("@[`{"), "@[`{");
  EXPECT_EQ(base::ascii_lower(""), "");
}

TEST(AsciiCase, Comparisons) {
  struct Row {
    std::string a, b;
    bool equal, starts, ends;
  } rows[] = {
      {"HTTP://x", "http://x", true, true, true},    {"Photo.ZIP", ".zip", false, false, true},
      {"MAILTO:a", "mailto:", false, true, false},   {"ab", "abc", false, false, false},
      {"\xC3\x89", "\xC3\xA9", false, false, false}, {"", "", true, true, true},
  };
  // In each row, b is the prefix or suffix looked for; "ab" against "abc" fails all three because
  // b is longer than a.
  for (const auto& r : rows) {
    EXPECT_EQ(base::ascii_equal_nocase(r.a, r.b), r.equal) << r.a << " / " << r.b;
    EXPECT_EQ(base::ascii_starts_with_nocase(r.a, r.b), r.starts) << r.a << " / " << r.b;
    EXPECT_EQ(base::ascii_ends_with_nocase(r.a, r.b), r.ends) << r.a << " / " << r.b;
  }
}

}  // namespace
