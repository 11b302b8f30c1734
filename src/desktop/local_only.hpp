#pragma once
// Checks the desktop commands share: remote paths are refused, and paths handed to
// other programs are absolute (so none can be read as an option).
#include <string>
#include <string_view>
#include <vector>

#include "base/path_kinds.hpp"
#include "base/result.hpp"

namespace desktop {

using base::is_remote;
using base::kLocalOnly;
using base::refuse_remote;

// "<path>: not an absolute path" for a relative one.
[[nodiscard]] base::Status require_absolute(const std::string& path);

// The file URI of an absolute path, every byte outside the URI's plain characters
// percent-encoded.
[[nodiscard]] Result<std::string> file_uri(const std::string& path);

}  // namespace desktop
