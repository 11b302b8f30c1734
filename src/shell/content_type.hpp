#pragma once
#include <string>
#include <string_view>

namespace shell {

// The MIME type of a file from its name and its first bytes ("application/octet-stream"
// when nothing is known). Text types carry "; charset=utf-8" when the bytes are UTF-8.
[[nodiscard]] std::string content_type_for(std::string_view name, std::string_view head);

}  // namespace shell
