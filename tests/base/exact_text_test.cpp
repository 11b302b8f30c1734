#include "base/exact_text.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace {

TEST(ExactText, FormsOfNames) {
  struct Case {
    std::string bytes;
    std::string form;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
      // Two ill-formed bytes: two escapes, U+F7FF U+F7FE.
      {"\xff\xfe", "\xEF\x9F\xBF\xEF\x9F\xBE"},
      // The valid look-alike (U+FFFD twice) stands for itself.
      {"\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A truncated sequence inside a valid name: each byte escaped, the rest kept.
      {"a\xC3z", "a\xEF\x9F\x83z"},
      {"x\xE2\x82", "x\xEF\x9F\xA2\xEF\x9E\x82"},
      // A name that really holds an escape character (U+F781) escapes its three bytes.
      {"\xEF\x9E\x81", "\xEF\x9F\xAF\xEF\x9E\x9E\xEF\x9E\x81"},
      // The characters just outside the escape block are themselves.
      {"\xEF\x9E\x7F", "\xEF\x9F\xAF\xEF\x9E\x9E\x7F"},
      {"\xEF\x9D\xBF", "\xEF\x9D\xBF"},
      {"\xEF\xA0\x80", "\xEF\xA0\x80"},
  };
  for (const auto& c : cases) {
    const std::string form = base::exact_text(c.bytes);
    EXPECT_EQ(form, c.form) << c.bytes;
    EXPECT_TRUE(base::is_valid_utf8(form)) << c.bytes;
    EXPECT_EQ(base::exact_bytes(form), c.bytes) << c.bytes;
    EXPECT_EQ(base::is_own_exact_text(c.bytes), form == c.bytes) << c.bytes;
  }
}

TEST(ExactText, LookAlikesHaveDistinctForms) {
  // The names that all show as "\uFFFD\uFFFD" each keep a form of their own.
  const std::string names[] = {"\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xfe\xff", "\xff\xff", "\xC0\xC0"};
  std::set<std::string> forms;
  for (const auto& n : names) {
    EXPECT_EQ(base::lossy_utf8(n), "\xEF\xBF\xBD\xEF\xBF\xBD") << n;
    forms.insert(base::exact_text(n));
  }
  EXPECT_EQ(forms.size(), std::size(names));
}

TEST(ExactText, JoinedFormsNameTheJoinedPath) {
  const std::string dir = "/tmp/\xff", name = "\xC3(\xEF\x9F\xBF";
  EXPECT_EQ(base::exact_text(dir) + "/" + base::exact_text(name), base::exact_text(dir + "/" + name));
  EXPECT_EQ(base::exact_bytes(base::exact_text(dir) + "/" + base::exact_text(name)), dir + "/" + name);
}

TEST(ExactText, EveryByteStringRoundTrips) {
  // All strings of up to two bytes, and three-byte strings around the escape block.
  auto check = [](const std::string& s) {
    const std::string form = base::exact_text(s);
    ASSERT_TRUE(base::is_valid_utf8(form));
    ASSERT_EQ(base::exact_bytes(form), s);
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
  }
  for (int b = 0; b < 256; ++b)
    for (int c = 0; c < 256; ++c) check({'\xEF', static_cast<char>(b), static_cast<char>(c)});
}

}  // namespace

#include "base/json_writer.hpp"

namespace {

TEST(JsonWriterText, BytesThatAreNotUtf8AreWrittenLossily) {
  // Whatever a caller hands it, the text stays UTF-8: a stray byte shows as U+FFFD.
  struct Case {
    std::string in, json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\"\xfe\n", "\"\\\"\xEF\xBF\xBD\\n\""},
  };
  for (const auto& c : cases) {
    base::JsonWriter w;
    w.begin_object();
    w.field(c.in, c.in);
    w.end_object();
    EXPECT_EQ(w.text(), "{" + c.json + ":" + c.json + "}") << c.in;
    EXPECT_TRUE(base::is_valid_utf8(w.text()));
  }
}

}  // namespace
