#pragma once
// The user's Trash: items moved there can be restored by the user. Moving is one item
// at a time; an item that cannot be moved stays where it is, it is never deleted instead.
#include <memory>
#include <string>

#include "base/result.hpp"

namespace platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves one item (a symbolic link itself, never its target) to the Trash. The error
  // is the cause alone; callers put the path in front.
  [[nodiscard]] virtual base::Status move_to_trash(const std::string& path) = 0;
};

// The desktop's Trash.
[[nodiscard]] std::shared_ptr<Trash> make_desktop_trash();

}  // namespace platform
