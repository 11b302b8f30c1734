#pragma once
// The id a new connection gets from its name.
#include <span>
#include <string>
#include <string_view>

#include "conn/connection.hpp"

namespace conn {

// The name lower-cased (full Unicode mapping), every code point that is not an ASCII
// letter or digit turned into one "-", "-" trimmed from both ends, "conn" when nothing
// is left; then "<base>-2", "<base>-3", … until no stored record bears it.
[[nodiscard]] std::string new_id(std::string_view name, std::span<const Connection> stored);

// Refuses an id with "/" (it would end the id inside an ovk:// path) or a control
// character: "<id>: a connection id cannot contain a slash or a control character".
[[nodiscard]] base::Status check_id(std::string_view id);

}  // namespace conn
