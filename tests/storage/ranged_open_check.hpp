#pragma once
// What every store's first ranged read must show, whichever server answers: one answer
// tells a file's first bytes, its whole length and the version a stat reports; any answer
// that does not tell all of that gives none.
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "storage/client.hpp"

namespace storage_test {

// `c` holds "small.txt" ("tiny"), "big.bin" (`big`, over 1 MiB), an empty "empty" and a
// folder "sub", and no "missing".
inline void expect_first_range_tells_version(storage::Client& c, const std::string& big) {
  struct Row {
    std::string path;
    std::uint64_t length;
    std::string bytes;
  };
  const Row rows[] = {{"small.txt", 4, "tiny"}, {"big.bin", big.size(), big.substr(0, 1 << 20)}};
  // A file changed within the last second may carry a weak tag, which turns strong later.
  const auto strong = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    auto opened = c.open_ranged(r.path, 1 << 20);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->bytes, r.bytes);
    EXPECT_EQ(opened->meta.mode, storage::Mode::file);
    EXPECT_EQ(opened->meta.content_length, r.length);
    auto seen = c.stat(r.path);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(strong(opened->meta.etag), strong(seen->etag));
    ASSERT_TRUE(opened->meta.last_modified && seen->last_modified);
    EXPECT_EQ(opened->meta.last_modified->seconds, seen->last_modified->seconds);
  }
  for (const char* none : {"missing", "sub", "sub/", "empty"}) EXPECT_FALSE(c.open_ranged(none, 1 << 20)) << none;
}

}  // namespace storage_test
