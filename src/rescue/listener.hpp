#pragma once
// Live status of the loopback listener. The running flag is set only after the token and
// the port are in place.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace rescue {

struct Listener {
  std::atomic<bool> running{false};
  std::mutex port_mutex;
  std::uint16_t port = 0;
  std::mutex token_mutex;
  std::string token;
};

}  // namespace rescue
