#pragma once
// Live connections: connection id (compared exactly) -> Backend. One mutex, held for one
// lookup, insert or removal and the copy of one value; never while connecting, reading a
// secret or building a client.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "conn/backend.hpp"

namespace conn {

class Registry {
 public:
  [[nodiscard]] std::optional<Backend> cached(std::string_view id) const;
  // Inserts or replaces; a replaced value's reference is released.
  void store(std::string_view id, Backend backend);
  // Drops the id's entry; an absent id is no error.
  void forget(std::string_view id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Backend, std::less<>> backends_;
};

}  // namespace conn
