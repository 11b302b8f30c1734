#pragma once
// The desktop clipboard. Every call belongs on the main thread.
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

// What copying files puts on the clipboard: their URIs, and for a single file also its
// name as text and, when it is a picture, PNG bytes.
struct FileClip {
  std::vector<std::string> uris;  // file URIs, in the order of the paths
  std::optional<std::string> name;
  std::optional<std::string> png;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Errors carry the cause: empty when the clipboard merely refused, otherwise a short
  // text such as the missing display.
  [[nodiscard]] virtual base::Status set_text(const std::string& text) = 0;
  [[nodiscard]] virtual base::Status set_files(FileClip clip) = 0;
};

}  // namespace platform
