#pragma once
// Live connections: connection id -> Backend. The mutex is held for a lookup or an
// update only, never while connecting.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace conn {

struct Backend;

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Backend>> backends;
};

}  // namespace conn
