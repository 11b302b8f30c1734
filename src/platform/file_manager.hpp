#pragma once
// What the desktop's file manager and previewer offer other programs: the information
// window of an item and a quick preview of a file. Every call returns without waiting
// for the window to appear.
#include <string>

#include "base/result.hpp"

namespace platform {

class FileManager {
 public:
  virtual ~FileManager() = default;

  // Main thread. `uri` is a file URI. The error is the cause, e.g. that no service
  // offers the request.
  [[nodiscard]] virtual base::Status show_item_properties(const std::string& uri) = 0;
  [[nodiscard]] virtual base::Status preview(const std::string& uri) = 0;
};

}  // namespace platform
