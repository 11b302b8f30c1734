// Every input kept under tests/fuzz/listing-regressions (the listing fuzz target's seeds
// and any input it found a fault with) runs again through the same entry point.
#include <gtest/gtest.h>

#include "listing_input.hpp"
#include "support/kept_inputs.hpp"

TEST(ListingFuzzRegressions, EveryKeptInputRunsCleanly) {
  EXPECT_GT(testing_support::run_kept_inputs(OVK_LISTING_FUZZ_REGRESSIONS, fuzzing::listing_input), 0u);
}
