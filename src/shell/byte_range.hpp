#pragma once
// Answers to HTTP byte-range requests, so audio and video can seek in a local file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct RangePlan {
  int status = 200;           // 200 whole file, 206 one range, 416 nothing satisfiable
  std::uint64_t offset = 0;   // first byte to send
  std::uint64_t length = 0;   // bytes to send
  std::string content_range;  // the Content-Range value; empty for 200
};

// Plans the answer to an optional Range header for a file of `size` bytes. One range of
// the forms "bytes=a-b", "bytes=a-" and "bytes=-n" is honoured (the end clamped to the
// file); a header that is not of these forms, or asks for several ranges, gets the whole
// file; a range that starts at or past the end gets 416 with "bytes */<size>".
[[nodiscard]] RangePlan plan_range(std::optional<std::string_view> range_header, std::uint64_t size);

}  // namespace shell
