#pragma once
#include <string>

#include "base/result.hpp"

namespace base {

// The application's identifier: names the config dir and the secret store's schema.
inline constexpr const char* kAppIdentifier = "com.pexmoor.orvanekestrune";

// $XDG_CONFIG_HOME/<identifier> (default ~/.config/<identifier>), created 0700 when
// missing. Failure: the reason it cannot be resolved or created.
[[nodiscard]] Result<std::string> app_config_dir();

}  // namespace base
