#pragma once
// HTTPS GET with the peer's certificate and host name checked, bounded time and size.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace update {

struct HttpOptions {
  std::string ca_file;  // empty: the system's trust store
  long connect_timeout_s = 15;
  long low_speed_window_s = 30;  // fails when under 1 byte/s for this long
  long total_timeout_s = 0;      // 0: no overall limit (a big download on a slow line)
  std::uint64_t max_bytes = 0;   // the body's cap
};

struct HttpSink {
  // Called once before the first byte with the announced length, when the server sent one.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  std::function<void(std::string_view)> on_chunk;
};

// Fetches `url` (https only); the body goes to `sink`, or into the answer when it is null.
[[nodiscard]] Result<std::string> https_get(const std::string& url, const HttpOptions& options,
                                            const HttpSink* sink = nullptr);

}  // namespace update
