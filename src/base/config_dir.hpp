#pragma once
#include <string>

#include "base/result.hpp"

namespace base {

// The application's identifier: names the config dir and the secret store's schema.
inline constexpr const char* kAppIdentifier = "com.pexmoor.orvanekestrune";

// $XDG_CONFIG_HOME/<identifier> (default ~/.config/<identifier>), created 0700 when
// missing. Failure: "config dir: <cause>" when it cannot be resolved, "<folder>: <os
// error>" when it cannot be made.
[[nodiscard]] Result<std::string> app_config_dir();

}  // namespace base
