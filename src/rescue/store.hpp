#pragma once
// The photo rescue store: its items, a revision every change raises, and its file.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace rescue {

struct Store {
  std::mutex mutex;
  std::optional<std::string> path;  // photos-rescue.json, once the config dir is known
  std::uint64_t revision = 0;
  std::atomic<bool> filing{false};  // a filing task is running
};

}  // namespace rescue
