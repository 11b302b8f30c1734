#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using testing_support::build_path;
using testing_support::run_capture;

TEST(OvkInvoke, PrintsReplyOrErrorWithStatus) {
  int status = -1;
  const std::string tool = build_path("tools/ovk-invoke");
  EXPECT_EQ(run_capture("HOME=/home/someone " + tool + " start_path '{}'", &status), "\"/home/someone\"\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run_capture(tool + " no_such_command '{}' 2>&1 >/dev/null", &status),
            "Command no_such_command not found\n");
  EXPECT_EQ(status, 1);
}
