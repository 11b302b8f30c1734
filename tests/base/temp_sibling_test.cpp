#include "base/temp_sibling.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace {

TEST(TempSibling, IsAHiddenNameOfItsOwnBesideTheDestination) {
  const std::string a = base::temp_name_for("report.pdf");
  const std::string b = base::temp_name_for("report.pdf");
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(\.report\.pdf\.ovk-part-[0-9a-f]{12})"))) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(base::is_temp_name_for(a, "report.pdf")) << a;
  EXPECT_FALSE(base::is_temp_name_for(a, "report.pd")) << a;

  const std::string s = base::temp_sibling_name("/home/me/d/report.pdf");
  EXPECT_TRUE(s.starts_with("/home/me/d/.report.pdf.ovk-part-")) << s;
  EXPECT_TRUE(base::is_temp_name_for(s.substr(s.rfind('/') + 1), "report.pdf")) << s;
}

// A long name keeps at most 200 bytes, never half a character, so that the temporary is a
// valid file name wherever the name was, and is recognised as that name's.
TEST(TempSibling, ALongNameIsCutAtACharactersStart) {
  struct Row {
    std::string name;
    std::size_t kept;
  } rows[] = {
      {std::string(200, 'a'), 200},
      {std::string(250, 'a'), 200},
      {std::string(199, 'a') + "\xC3\xA9" + std::string(40, 'b'), 199},          // é across 200
      {std::string(198, 'a') + "\xE2\x82\xAC" + std::string(40, 'b'), 198},      // € across 200
      {std::string(197, 'a') + "\xF0\x9F\x98\x80" + std::string(40, 'b'), 197},  // 4 bytes across 200
      {std::string(196, 'a') + "\xF0\x9F\x98\x80" + std::string(40, 'b'), 200},  // ends at 200
  };
  for (const Row& r : rows) {
    const std::string t = base::temp_name_for(r.name);
    EXPECT_EQ(t.size(), 1 + r.kept + std::string(".ovk-part-").size() + 12) << r.name.size();
    EXPECT_LE(t.size(), 255u);
    EXPECT_EQ(t.substr(1, r.kept), r.name.substr(0, r.kept));
    EXPECT_TRUE(base::is_valid_utf8(t)) << r.name.size();
    EXPECT_TRUE(base::is_temp_name_for(t, r.name)) << r.name.size();
  }
}

// What counts as a temporary of a name: the form written now, and the forms earlier
// versions left on disks and servers (a long name cut at 200 bytes exactly; the object
// storage form), never anything else.
TEST(TempSibling, RecognisesTheProgramsFormsOfThatNameOnly) {
  const std::string long_name = std::string(198, 'a') + "\xE2\x82\xAC" + std::string(40, 'b');
  struct Row {
    std::string entry;
    std::string name;
    bool temporary;
  } rows[] = {
      {".report.txt.ovk-part-0123456789ab", "report.txt", true},
      {".report.txt.0123456789abcdef.part", "report.txt", true},                     // earlier, object storage
      {"." + long_name.substr(0, 200) + ".ovk-part-0123456789ab", long_name, true},  // earlier cut
      {"." + long_name.substr(0, 198) + ".ovk-part-0123456789ab", long_name, true},
      {"." + long_name.substr(0, 196) + ".ovk-part-0123456789ab", long_name, false},
      {".report.txt.ovk-part-0123456789ab", "report.tx", false},
      {".report.txt.ovk-part-0123456789ab", "other.txt", false},
      {".report.txt.ovk-part-01234567", "report.txt", false},
      {".report.txt.ovk-part-0123456789AB", "report.txt", false},
      {".report.txt.ovk-part-0123456789abc", "report.txt", false},
      {"report.txt.ovk-part-0123456789ab", "report.txt", false},
      {".report.txt.0123456789abcdef.partial", "report.txt", false},
      {".report.txt.0123456789abcde.part", "report.txt", false},
      {".report.txt.0123456789abcdeg.part", "report.txt", false},
      {".other.txt.0123456789abcdef.part", "report.txt", false},
      {".report.txt", "report.txt", false},
      {".ovk-part-0123456789ab", "", false},
  };
  for (const Row& r : rows) EXPECT_EQ(base::is_temp_name_for(r.entry, r.name), r.temporary) << r.entry;
}

}  // namespace
