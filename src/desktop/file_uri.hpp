#pragma once
#include <string>

#include "base/result.hpp"

namespace desktop {

// The file URI of an absolute path (base::require_absolute), every byte outside the URI's
// plain characters percent-encoded.
[[nodiscard]] Result<std::string> file_uri(const std::string& path);

}  // namespace desktop
