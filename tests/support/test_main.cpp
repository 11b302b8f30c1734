// The suites' entry point: GoogleTest's own run, except that a run in which nothing
// failed but a test skipped itself (what it needs is missing on this machine) ends with
// kSkipped, so ctest reports the suite as not run rather than passed. The skipped tests
// and their reasons are in GoogleTest's summary above.
#include <gtest/gtest.h>

namespace {
constexpr int kSkipped = 77;  // the suites' SKIP_RETURN_CODE
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  if (rc == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kSkipped;
  return rc;
}
