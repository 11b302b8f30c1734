/*
 * Stores each body in a vector beside its id and deadline; hold and take both first sweep out
 * entries past their deadline, so expiry needs no timer.
 */
#include "shell/held_replies.hpp"

#include <algorithm>

#include "base/secret.hpp"

namespace shell {

Result<std::string> HeldReplies::hold(std::string body, Clock::time_point now) {
  drop_expired(now);
  auto id = base::random_hex(16);
  if (!id) return base::fail(id.error());
  // A body held at time t is kept until t plus 60 s; at exactly that moment drop_expired's <= test
  // already removes it.
  held_.push_back({*id, std::move(body), now + kLifetime});
  return std::move(*id);
}

std::optional<std::string> HeldReplies::take(std::string_view id, Clock::time_point now) {
  drop_expired(now);
  // The ids are capabilities: every held one is compared in full, in constant time.
  auto found = held_.end();
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (base::secret_matches(id, it->id)) found = it;
  }
  if (found == held_.end()) return std::nullopt;
  std::string body = std::move(found->body);
  held_.erase(found);
  return body;
}

void HeldReplies::drop_expired(Clock::time_point now) {
  std::erase_if(held_, [now](const Held& h) { return h.until <= now; });
}

}  // namespace shell
