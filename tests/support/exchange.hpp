#pragma once
// Another process's move at a chosen moment: two names swap what they name in one step
// (renameat2 with RENAME_EXCHANGE), so a folder becomes a link, or a file another file,
// with no moment in which either name is free.
#include <fcntl.h>
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

namespace testing_support {

inline void exchange(const std::string& a, const std::string& b) {
  ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a << " <-> " << b;
}

}  // namespace testing_support
