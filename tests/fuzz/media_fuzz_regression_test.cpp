// Every input kept under tests/fuzz/media-regressions (seeds and what the fuzzer found
// faults with) runs again through the fuzzer's entry point, under the sanitizers in the
// ASan build.
#include <gtest/gtest.h>

#include "media_input.hpp"
#include "support/kept_inputs.hpp"

TEST(MediaFuzzRegressions, EveryKeptInputRunsCleanly) {
  EXPECT_GT(testing_support::run_kept_inputs(OVK_MEDIA_FUZZ_REGRESSIONS, fuzzing::media_input), 0u);
}
