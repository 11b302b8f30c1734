#pragma once
// A secret store for unit tests: items in memory, every request counted, and a switch
// that makes it behave like a session without a Secret Service.
#include <map>
#include <mutex>
#include <string>

#include "platform/secrets.hpp"

namespace testing_support {

class FakeSecrets final : public platform::Secrets {
 public:
  static constexpr const char* kAbsent = "The name org.freedesktop.secrets was not provided by any .service files";

  Result<std::string> read(const std::string& account) override {
    const std::lock_guard lock(mutex_);
    ++reads;
    if (!available) return base::fail(kAbsent);
    const auto it = items.find(account);
    if (it == items.end()) return base::fail("No such secret item");
    return it->second;
  }
  base::Status store(const std::string& account, std::string_view secret) override {
    const std::lock_guard lock(mutex_);
    ++stores;
    if (!available) return base::fail(kAbsent);
    items[account] = std::string(secret);
    return {};
  }
  base::Status remove(const std::string& account) override {
    const std::lock_guard lock(mutex_);
    ++removes;
    if (!available) return base::fail(kAbsent);
    items.erase(account);
    return {};
  }
  bool exists(const std::string& account) override {
    const std::lock_guard lock(mutex_);
    return available && items.contains(account);
  }

  std::map<std::string, std::string> items;
  bool available = true;
  int reads = 0;
  int stores = 0;
  int removes = 0;

 private:
  std::mutex mutex_;
};

}  // namespace testing_support
