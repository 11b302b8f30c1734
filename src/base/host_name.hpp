#pragma once
// The host part of a remote connection: a DNS name, an IPv4 literal or an IPv6 literal
// (bare or in brackets). Nothing that could turn a host into a user, a path, a query,
// a second argument or an option ("@", "/", "?", "#", blanks, control characters, a
// leading "-") passes.
#include <string_view>

namespace base {

[[nodiscard]] bool valid_host(std::string_view host);

}  // namespace base
