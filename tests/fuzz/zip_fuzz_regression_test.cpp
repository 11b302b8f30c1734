// Every input the fuzzer ever found a fault with, kept under tests/fuzz/regressions, is
// run again through the same entry point (under the sanitizers in the ASan build).
#include <gtest/gtest.h>

#include "support/kept_inputs.hpp"
#include "zip_input.hpp"

TEST(ZipFuzzRegressions, EveryKeptInputRunsCleanly) {
  EXPECT_GT(testing_support::run_kept_inputs(OVK_FUZZ_REGRESSIONS, fuzzing::zip_input), 0u);
}
