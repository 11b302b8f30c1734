/*
 * Checks the Result and Status types. A failure holds an Error with a kind and a text, and the
 * kind is kept when the failure is passed on. An Error reads as its text where a string is
 * expected. wire_text prefixes a code word for unknown_host only, and OVK_TRY either yields the
 * value or returns the failure at once.
 */
#include "base/result.hpp"

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using base::ErrorKind;

// A failure keeps its kind through every hand-on, and its words never stand in for one.
TEST(Result, KindsTravelWithTheFailureAndTextAloneMakesNone) {
  const struct {
    const char* name;
    base::Status made;
    ErrorKind kind;
    const char* text;
  } rows[] = {
      {"plain text", base::fail("/a: gone"), ErrorKind::other, "/a: gone"},
      {"the cancel's word, as text", base::fail("cancelled"), ErrorKind::other, "cancelled"},
      {"the cancel", base::cancelled(), ErrorKind::cancelled, "cancelled"},
      {"a kind given", base::fail(ErrorKind::link_loop, "/l: too many levels of symbolic links"), ErrorKind::link_loop,
       "/l: too many levels of symbolic links"},
      {"a failure passed on", base::fail(base::Error("x: host key", ErrorKind::unknown_host)), ErrorKind::unknown_host,
       "x: host key"},
  };
  for (const auto& row : rows) {
    ASSERT_FALSE(row.made.has_value()) << row.name;
    EXPECT_EQ(row.made.error().kind, row.kind) << row.name;
    EXPECT_EQ(row.made.error(), row.text) << row.name;
    // Handed on the usual way, it is the same failure.
    const auto handed_on = [&]() -> Result<int> { return base::fail(row.made.error()); }();
    EXPECT_EQ(handed_on.error(), row.made.error()) << row.name;
    // Read where a string was read before, it is its text.
    const std::string& read = row.made.error();
    EXPECT_EQ(read, row.text) << row.name;
    std::ostringstream shown;
    shown << row.made.error();
    EXPECT_EQ(shown.str(), row.text) << row.name;
  }
  // Equal texts with different kinds compare unequal, so comparison includes the kind.
  EXPECT_NE(base::Error("cancelled"), base::Error("cancelled", ErrorKind::cancelled));
}

TEST(Result, TheWireTextCarriesTheHostKeyCodeWordOnly) {
  const std::string refusal = "nas.local: host key is not in ~/.ssh/known_hosts";
  // The code word is joined to the message with no separator between them.
  EXPECT_EQ(base::wire_text(base::Error(refusal, ErrorKind::unknown_host)), "UNKNOWN_HOST" + refusal);
  // Each other kind listed leaves the text exactly as it was.
  for (const ErrorKind k :
       {ErrorKind::other, ErrorKind::cancelled, ErrorKind::not_found, ErrorKind::exists, ErrorKind::link_loop})
    EXPECT_EQ(base::wire_text(base::Error(refusal, k)), refusal) << static_cast<int>(k);
}

// The value is move-only, so OVK_TRY must move it out of the Result rather than copy it.
Result<std::unique_ptr<int>> boxed(bool ok) {
  if (!ok) return base::fail(ErrorKind::not_found, "box: not found");
  return std::make_unique<int>(7);
}
base::Status check(bool ok) {
  if (!ok) return base::cancelled();
  return {};
}
// reached records how far both got, which shows that a failing OVK_TRY skips every later line.
int reached = 0;
Result<int> both(bool box_ok, bool check_ok) {
  std::unique_ptr<int> box = OVK_TRY(boxed(box_ok));  // a move-only value comes out whole
  reached = 1;
  OVK_TRY(check(check_ok));
  reached = 2;
  return *box * 6;
}

TEST(Result, TryGivesTheValueOrReturnsTheFailureAsItCame) {
  reached = 0;
  // Both steps pass, so the boxed 7 times 6 gives 42 and reached ends at 2.
  EXPECT_EQ(both(true, true), 42);
  EXPECT_EQ(reached, 2);

  reached = 0;
  // The first OVK_TRY returns boxed's not_found error unchanged before reached is set, so it stays
  // 0.
  const auto no_box = both(false, true);
  ASSERT_FALSE(no_box.has_value());
  EXPECT_EQ(no_box.error(), base::Error("box: not found", ErrorKind::not_found));
  EXPECT_EQ(reached, 0);

  reached = 0;
  // The box arrives and reached becomes 1; then check's cancel returns before reached can become
  // 2.
  const auto stopped = both(true, false);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().is(ErrorKind::cancelled));
  EXPECT_EQ(reached, 1);
}

}  // namespace
