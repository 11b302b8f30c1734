#pragma once
// The desktop's store of secrets: one item per account (a connection id) under the
// application's identifier. Secrets go only into the store: never into a file of ours,
// a message or a log line, and there is no plain-text fallback when the store is absent.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace platform {

class Secrets {
 public:
  virtual ~Secrets() = default;

  // The stored secret, or the store's error text (no item, store absent or locked).
  [[nodiscard]] virtual Result<std::string> read(const std::string& account) = 0;
  // Adds the item or replaces its secret. Failure: the store's error text.
  [[nodiscard]] virtual base::Status store(const std::string& account, std::string_view secret) = 0;
  // Removes the item; removing an absent item succeeds.
  [[nodiscard]] virtual base::Status remove(const std::string& account) = 0;
  // Whether an item exists, asked without reading its secret and without unlocking
  // anything, so it never prompts. Any failure is false.
  [[nodiscard]] virtual bool exists(const std::string& account) = 0;
};

}  // namespace platform
