// Every input kept under tests/fuzz/stored-regressions (seeds and what the fuzzer found
// faults with) runs again through the fuzzer's entry point, under the sanitizers in the
// ASan build.
#include <gtest/gtest.h>

#include "stored_input.hpp"
#include "support/kept_inputs.hpp"

TEST(StoredFuzzRegressions, EveryKeptInputRunsCleanly) {
  EXPECT_GT(testing_support::run_kept_inputs(OVK_STORED_FUZZ_REGRESSIONS, fuzzing::stored_input), 0u);
}
