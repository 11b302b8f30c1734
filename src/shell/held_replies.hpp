#pragma once
// Large command replies that the page collects over app:// as plain bytes instead of
// inside the script message, which WebKit copies and converts as a script value. Each
// body is held under a fresh random id that only the calling page learns (from the
// script message's own reply); it is handed over once, then forgotten, and a body that
// is not collected in time is dropped. Main thread only.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace shell {

class HeldReplies {
 public:
  using Clock = std::chrono::steady_clock;

  // Replies at least this long take the collected path.
  static constexpr std::size_t kMinHeldBytes = 64 * 1024;
  // A body not collected within this time is dropped (its page went away or reloaded).
  static constexpr std::chrono::seconds kLifetime{60};

  // Holds `body` and answers the id the page collects it under.
  [[nodiscard]] Result<std::string> hold(std::string body, Clock::time_point now = Clock::now());

  // Hands over the body held under `id` and forgets it; nothing for an id that is
  // unknown, already collected or expired.
  [[nodiscard]] std::optional<std::string> take(std::string_view id, Clock::time_point now = Clock::now());

  [[nodiscard]] std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    std::string id;
    std::string body;
    Clock::time_point until;
  };
  void drop_expired(Clock::time_point now);
  std::vector<Held> held_;
};

// The path under app://main at which the page collects a held reply: this prefix, then the id.
inline constexpr std::string_view kHeldReplyPath = "/.reply/";

}  // namespace shell
