// Every input kept under tests/fuzz/known_hosts-regressions (seeds and what the fuzzer
// found faults with) runs again through the fuzzer's entry point, under the sanitizers
// in the ASan build.
#include <gtest/gtest.h>

#include "known_hosts_input.hpp"
#include "support/kept_inputs.hpp"

TEST(KnownHostsFuzzRegressions, EveryKeptInputRunsCleanly) {
  EXPECT_GT(testing_support::run_kept_inputs(OVK_KNOWN_HOSTS_FUZZ_REGRESSIONS, fuzzing::known_hosts_input), 0u);
}
