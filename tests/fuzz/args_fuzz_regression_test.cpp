// Every input kept under tests/fuzz/args-regressions (seeds and what the fuzzer found
// faults with) runs again through the fuzzer's entry point, under the sanitizers in the
// ASan build.
#include <gtest/gtest.h>

#include "args_input.hpp"
#include "support/kept_inputs.hpp"

TEST(ArgsFuzzRegressions, EveryKeptInputRunsCleanly) {
  EXPECT_GT(testing_support::run_kept_inputs(OVK_ARGS_FUZZ_REGRESSIONS, fuzzing::args_input), 0u);
}
