/*
 * Tests the strict JSON reader and writer through a small record type, Probe, whose five fields
 * are described by a field table. read_records turns a JSON array into records, each given either
 * as an object keyed by field name or as an array taken by position in table order. Errors from
 * text end with the line and column where reading stopped; values built from nlohmann::json carry
 * no positions, so their errors do not. The same table drives write_records_pretty, which writes
 * fields in table order and whose output reads back.
 */
#include "base/strict_json.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sj = base::strict_json;

namespace {

// Each member has a different kind to check: string, u16, bool, array of strings and optional u64.
struct Probe {
  std::string id;
  std::uint16_t port = 0;
  bool flag = false;
  std::vector<std::string> tags;
  std::optional<std::uint64_t> size;
};

// The table order sets both the positions of the array form and the order in which fields are
// written; its size is the 5 in "expected struct Probe with 5 elements".
constexpr std::array<sj::Field<Probe>, 5> kProbeFields{
    sj::field<&Probe::id>("id", sj::Need::required), sj::field<&Probe::port>("port"), sj::field<&Probe::flag>("flag"),
    sj::field<&Probe::tags>("tags"), sj::field<&Probe::size>("size")};

// "Probe" is the name that appears in messages such as "expected struct Probe".
Result<std::vector<Probe>> read_probes(std::string_view text) {
  return sj::read_records<Probe>(text, kProbeFields, "Probe");
}

// A successful read yields "<read>", which matches no expected message, so a case that reads when
// it should fail shows up plainly in the comparison.
std::string probe_error(std::string_view text) {
  auto r = read_probes(text);
  return r ? std::string("<read>") : r.error();
}

}  // namespace

TEST(StrictJson, MessagesEndWithLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      // Every complaint names where the reader stood: the end of the offending token.
      {"[{\"id\": \"a\",\n \"id\": \"b\"}]", "duplicate field `id` at line 2 column 5"},
      {"[{\"id\": \"a\", \"port\": 65536}]", "invalid value: integer `65536`, expected u16 at line 1 column 26"},
      {"[{\"id\": \"a\", \"port\":\n-1\n}]", "invalid value: integer `-1`, expected u16 at line 2 column 2"},
      {"[{\"id\": \"a\", \"port\": \"22\"}]", "invalid type: string \"22\", expected u16 at line 1 column 25"},
      {"[{\"id\": \"a\", \"port\": null}]", "invalid type: null, expected u16 at line 1 column 25"},
      {"[{\"id\": \"a\", \"port\": 2.5}]", "invalid type: floating point `2.5`, expected u16 at line 1 column 24"},
      {"[{\"id\": \"a\", \"port\": 18446744073709551616}]",
       "invalid type: floating point `18446744073709551616.0`, expected u16 at line 1 column 41"},
      {"[{\"id\": 7}]", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {"[{\"id\": \"a\", \"flag\": \"yes\"}]", "invalid type: string \"yes\", expected a boolean at line 1 column 26"},
      {"[{\"id\": \"a\", \"tags\": [\"x\", 1]}]", "invalid type: integer `1`, expected a string at line 1 column 28"},
      {"[{\"id\": \"a\", \"size\": -3}]", "invalid value: integer `-3`, expected u64 at line 1 column 23"},
      {"[{}]", "missing field `id` at line 1 column 3"},
      {"[\"x\"]", "invalid type: string \"x\", expected struct Probe at line 1 column 4"},
      {"[[]]", "invalid length 0, expected struct Probe with 5 elements at line 1 column 3"},
      {"[[\"a\", 1, true, [], 2, 3]]", "trailing characters at line 1 column 24"},
      {"{\"id\": \"a\"}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected a sequence at line 1 column 1"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
       "column 0"},
      {"[]\n x",
       "syntax error while parsing value - invalid literal; last read: '[]<U+000A> x'; expected end of "
       "input at line 2 column 2"},
      {"[{\"id\": \"a\"},]",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at "
       "line 1 column 14"},
      {"[{\"id\": \"caf\xE9\"}]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last "
       "read: '\"caf\xEF\xBF\xBD\"' at line 1 column 14"},
  };
  // Each message is compared whole, position suffix included.
  for (const auto& c : cases) EXPECT_EQ(probe_error(c.text), c.error) << c.text;
}

TEST(StrictJson, DuplicateKeysAnywhereInTheDocument) {
  // An unknown key is skipped by the record reader, but a repeated one is still refused,
  // also deep inside a skipped value and in objects too large for a linear scan.
  EXPECT_EQ(probe_error("[{\"id\": \"a\", \"x\": {\"k\": 1, \"k\": 2}}]"), "duplicate field `k` at line 1 column 30");
  // Forty distinct keys k0 to k39 precede a second k17, so the repeat falls far from its first
  // sighting.
  std::string big = "[{\"id\": \"a\"";
  for (int i = 0; i < 40; ++i) big += ", \"k" + std::to_string(i) + "\": 0";
  big += ", \"k17\": 1}]";
  // Only the prefix is checked, so the exact column of the repeat is not pinned here.
  EXPECT_TRUE(probe_error(big).starts_with("duplicate field `k17` at line 1 column ")) << probe_error(big);
  // A repeat is told apart by its kind, in a single value and inside an array read item by
  // item; other faults are not.
  EXPECT_TRUE(sj::parse("{\"k\": 1, \"k\": 2}").error().is(base::ErrorKind::exists));
  // A duplicate carries ErrorKind::exists, which sets it apart from a missing field or a stray
  // comma, both reported as other.
  EXPECT_TRUE(read_probes(big).error().is(base::ErrorKind::exists));
  EXPECT_TRUE(sj::parse("{\"k\": 1,}").error().is(base::ErrorKind::other));
  EXPECT_TRUE(read_probes("[{}]").error().is(base::ErrorKind::other));
  // The same key in two different objects is no duplicate.
  EXPECT_TRUE(read_probes("[{\"id\": \"a\"}, {\"id\": \"b\"}]").has_value());
}

TEST(StrictJson, NestingIsBounded) {
  // 201 opening brackets in a row; the error falls on the 129th, while 100 levels parse.
  const std::string deep = "[" + std::string(200, '[') + std::string(200, ']') + "]";
  EXPECT_EQ(probe_error(deep), "recursion limit exceeded at line 1 column 129");
  auto ok = sj::parse(std::string(100, '[') + std::string(100, ']'));
  EXPECT_TRUE(ok.has_value());
}

TEST(StrictJson, ObjectAndArrayFormsRead) {
  // The first record has its fields out of order and an unknown nested key that is skipped; the
  // third gives only id, so the rest keep their defaults.
  auto r = read_probes(
      "[{\"size\": 9, \"id\": \"a\", \"unknown\": [1, {\"deep\": null}], \"port\": 22},\n"
      " [\"b\", 65535, true, [\"t\"]],\n"
      " [\"c\"]]");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].id, "a");
  EXPECT_EQ((*r)[0].port, 22);
  EXPECT_EQ((*r)[0].size, std::optional<std::uint64_t>(9));
  EXPECT_FALSE((*r)[0].flag);
  EXPECT_EQ((*r)[1].port, 65535);
  EXPECT_TRUE((*r)[1].flag);
  EXPECT_EQ((*r)[1].tags, std::vector<std::string>{"t"});
  EXPECT_EQ((*r)[1].size, std::nullopt);
  EXPECT_EQ((*r)[2].id, "c");
  EXPECT_EQ((*r)[2].port, 0);
  // Optional values take null as none.
  auto n = read_probes("[{\"id\": \"a\", \"size\": null}]");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ((*n)[0].size, std::nullopt);
}

// Values from from_json have no source text, so the same faults read without " at line … column
// …".
TEST(StrictJson, DecodedValuesCarryNoPositions) {
  struct Case {
    nlohmann::json j;
    const char* error;
  } cases[] = {
      {nlohmann::json::parse(R"({"port": 1})"), "missing field `id`"},
      {nlohmann::json::parse(R"({"id": "a", "port": -1})"), "invalid value: integer `-1`, expected u16"},
      {nlohmann::json::parse(R"({"id": "a", "port": 65536})"), "invalid value: integer `65536`, expected u16"},
      {nlohmann::json::parse(R"(["a", 1])"), nullptr},
      {nlohmann::json::parse(R"([])"), "invalid length 0, expected struct Probe with 5 elements"},
      {nlohmann::json::parse(R"(["a", 1, true, [], 2, 3])"), "invalid length 6, expected fewer elements in array"},
      {nlohmann::json::parse(R"(null)"), "invalid type: null, expected struct Probe"},
      {nlohmann::json::parse(R"("x")"), "invalid type: string \"x\", expected struct Probe"},
  };
  for (const auto& c : cases) {
    auto v = sj::Value::from_json(c.j);
    ASSERT_TRUE(v);
    // A two-element array reads, since the array form may stop short of the five fields; six
    // elements are refused.
    auto r = sj::read_record<Probe>(*v, kProbeFields, "Probe");
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.j.dump() << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.j.dump();
      EXPECT_EQ(r.error(), c.error) << c.j.dump();
    }
  }
}

// An absent optional is written as null, a quote is escaped, UTF-8 bytes are kept as they are, and
// nesting is indented by two spaces.
TEST(StrictJson, WritesFieldsInDeclarationOrderPrettyPrinted) {
  const std::vector<Probe> none;
  EXPECT_EQ(sj::write_records_pretty<Probe>(none, kProbeFields), "[]");
  const std::vector<Probe> one{{"\xC3\xA9t\xC3\xA9 \"q\"", 21, true, {"x"}, std::nullopt}};
  const std::string text = sj::write_records_pretty<Probe>(one, kProbeFields);
  EXPECT_EQ(text,
            "[\n  {\n    \"id\": \"\xC3\xA9t\xC3\xA9 \\\"q\\\"\",\n    \"port\": 21,\n    \"flag\": true,\n"
            "    \"tags\": [\n      \"x\"\n    ],\n    \"size\": null\n  }\n]");
  // The written text must read back to the same records.
  auto back = read_probes(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)[0].id, one[0].id);
  EXPECT_EQ((*back)[0].tags, one[0].tags);
}

TEST(StrictJson, WholeDocumentParse) {
  auto v = sj::parse(" {\"a\": [1, \"b\"], \"c\": {}}\n");
  ASSERT_TRUE(v) << v.error();
  ASSERT_TRUE(v->is_object());
  ASSERT_NE(v->find("a"), nullptr);
  EXPECT_EQ(v->find("a")->items.size(), 2u);
  EXPECT_EQ(v->find("a")->end, (sj::Position{1, 15}));
  EXPECT_EQ(v->find("zz"), nullptr);
  // A second document after the first is refused at the column of its opening brace.
  EXPECT_EQ(sj::parse("{} {}").error(),
            "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 4");
}
