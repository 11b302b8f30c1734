/*
 * Checks percent_encode under three keep sets, and the strict and lenient decoders. A byte that a
 * set does not keep becomes % with two upper-case hex digits. Decoding an encoding of all 256 byte
 * values must give the same bytes back.
 */
#include "base/percent.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

struct EncodeRow {
  std::string in;
  std::string_view keep;
  std::string out;
};

TEST(PercentEncode, EachSetKeepsOnlyItsPunctuation) {
  // kComponentUnreserved keeps !*'() that kUriUnreserved escapes, and kUriPathUnreserved also
  // keeps '/'. NUL and non-ASCII bytes are escaped one byte at a time, so é's UTF-8 bytes C3 A9
  // become "%C3%A9".
  const EncodeRow rows[] = {
      {"ann", base::kUriUnreserved, "ann"},
      {"a b", base::kUriUnreserved, "a%20b"},
      {"a:b", base::kUriUnreserved, "a%3Ab"},
      {"é", base::kUriUnreserved, "%C3%A9"},
      {"a@b", base::kUriUnreserved, "a%40b"},
      {"a/b", base::kUriUnreserved, "a%2Fb"},
      {"-._~", base::kUriUnreserved, "-._~"},
      {"", base::kUriUnreserved, ""},
      {"100%", base::kUriUnreserved, "100%25"},
      {"a+b?#", base::kUriUnreserved, "a%2Bb%3F%23"},
      {"!*'()", base::kUriUnreserved, "%21%2A%27%28%29"},
      {std::string("a\0b", 3), base::kUriUnreserved, "a%00b"},
      {"a/b c/", base::kUriPathUnreserved, "a/b%20c/"},
      {"-._~", base::kUriPathUnreserved, "-._~"},
      {"/home/ann/a b.txt", base::kComponentUnreserved, "%2Fhome%2Fann%2Fa%20b.txt"},
      {"-_.!~*'()", base::kComponentUnreserved, "-_.!~*'()"},
      {"\xFF\x80", base::kComponentUnreserved, "%FF%80"},
  };
  for (const auto& r : rows) EXPECT_EQ(base::percent_encode(r.in, r.keep), r.out) << r.in << " keep " << r.keep;
}

TEST(PercentDecode, StrictAndLenientDifferOnlyOnMalformedEscapes) {
  struct Row {
    std::string in;
    std::optional<std::string> strict;
    std::string lenient;
  } rows[] = {
      {"a%20b", "a b", "a b"},
      {"%2f%2F", "//", "//"},
      {"%C3%A9", "é", "é"},
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"100%", std::nullopt, "100%"},
      {"%4", std::nullopt, "%4"},
      {"%zz", std::nullopt, "%zz"},
      {"%%41", std::nullopt, "%A"},
      {"a+b", "a+b", "a+b"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(base::percent_decode(r.in), r.strict) << r.in;
    EXPECT_EQ(base::percent_decode_lenient(r.in), r.lenient) << r.in;
  }
  const std::string every_byte = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
  }();
  // Strict decoding must restore every byte value whichever set encoded it.
  for (const auto keep : {base::kUriUnreserved, base::kUriPathUnreserved, base::kComponentUnreserved}) {
    EXPECT_EQ(base::percent_decode(base::percent_encode(every_byte, keep)), every_byte) << keep;
  }
}

}  // namespace
