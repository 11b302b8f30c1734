#pragma once
// Re-encoding of pictures as PNG, for the clipboard. Thread-safe; never touches the
// display.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The picture in `image` (any format the system's image loaders read) encoded as PNG;
// nullopt when it cannot be decoded or encoded.
[[nodiscard]] std::optional<std::string> encode_png(std::string_view image);

}  // namespace platform
