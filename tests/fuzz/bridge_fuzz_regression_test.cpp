// Every input kept under tests/fuzz/bridge-regressions (seeds and what the fuzzer found
// faults with) runs again through the fuzzer's entry point, under the sanitizers in the
// ASan build.
#include <gtest/gtest.h>

#include "bridge_input.hpp"
#include "support/kept_inputs.hpp"

TEST(BridgeFuzzRegressions, EveryKeptInputRunsCleanly) {
  EXPECT_GT(testing_support::run_kept_inputs(OVK_BRIDGE_FUZZ_REGRESSIONS, fuzzing::bridge_input), 0u);
}
