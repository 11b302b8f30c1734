/*
 * Checks that huge_span picks, from n bytes starting at begin, the range [first, last) of whole
 * huge pages to ask for. A partial first page is never taken. A last page at least half filled is
 * taken only when a nonzero room_end reaches that page's end.
 */
#include "base/huge_pages.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

constexpr std::uintptr_t H = base::kHugePage;
constexpr std::uintptr_t B = 100 * H;  // an address on a huge page's boundary

struct SpanRow {
  const char* what;
  std::uintptr_t begin;
  std::size_t n;
  std::uintptr_t room_end;
  std::uintptr_t first, last;  // first == last: nothing asked for
};

TEST(HugeSpan, WholePagesAndAHalfFilledLastPageInsideTheRoom) {
  // Worked row: "tail of half, room ample" covers B to B + 2H + H/2. Its tail fills half of the
  // page from B + 2H, and that page ends at B + 3H, within the room ending at B + 4H, so last is B
  // + 3H.
  const SpanRow rows[] = {
      {"less than a page", B + 16, H - 32, 0, 0, 0},
      {"exactly two pages", B, 2 * H, 0, B, B + 2 * H},
      {"unaligned start skips the partial first page", B + 16, 3 * H, 0, B + H, B + 3 * H},
      {"tail under half, room ample", B, 2 * H + H / 2 - 1, B + 4 * H, B, B + 2 * H},
      {"tail of half, room ample", B, 2 * H + H / 2, B + 4 * H, B, B + 3 * H},
      {"tail of half, room ends inside that page", B, 2 * H + H / 2, B + 3 * H - 1, B, B + 2 * H},
      {"tail of half, room ends with that page", B, 2 * H + H / 2, B + 3 * H, B, B + 3 * H},
      {"tail of half, no room given", B, 2 * H + H / 2, 0, B, B + 2 * H},
      {"a half-filled single page at the room's start", B, H * 3 / 4, B + H, B, B + H},
      {"a partial page that starts before the text is never taken", B + 16, H * 3 / 4, B + 2 * H, 0, 0},
      {"text ending on a boundary takes no further page", B, 2 * H, B + 8 * H, B, B + 2 * H},
  };
  for (const SpanRow& r : rows) {
    const base::HugeSpan s = base::huge_span(r.begin, r.n, r.room_end);
    // An empty result may come back as any equal pair, so only emptiness is checked.
    if (r.first == r.last) {
      EXPECT_EQ(s.first, s.last) << r.what;
    } else {
      EXPECT_EQ(s.first, r.first) << r.what;
      EXPECT_EQ(s.last, r.last) << r.what;
    }
  }
}

}  // namespace
