// Every descriptor from the first one named up is marked close-on-exec; the ones below
// keep what they had.
#include "base/close_on_exec.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include <gtest/gtest.h>

namespace {

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(CloseOnExec, MarksEveryDescriptorFromTheFirstNamedUp) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);  // neither end close-on-exec
  const int high = ::fcntl(ends[1], F_DUPFD, 900);
  ASSERT_GE(high, 900);
  const int below = ends[0];
  // A descriptor below `first` stays as it is: inheritable.
  ASSERT_TRUE(base::close_on_exec_from(below + 1));
  EXPECT_FALSE(close_on_exec(below));
  EXPECT_TRUE(close_on_exec(ends[1]));
  EXPECT_TRUE(close_on_exec(high));
  EXPECT_FALSE(close_on_exec(STDERR_FILENO));
  for (const int fd : {ends[0], ends[1], high}) ::close(fd);
}

}  // namespace
