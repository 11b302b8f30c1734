#pragma once
// Objects that live in the shell and that the page names by a numeric id (a context
// menu; later an update offer). Main thread only.
#include <cstdint>
#include <map>
#include <memory>

namespace shell {

class ResourceTable {
 public:
  std::uint64_t add(std::shared_ptr<void> object) {
    const std::uint64_t id = next_++;
    items_.emplace(id, std::move(object));
    return id;
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get(std::uint64_t id) const {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // False when no resource has that id.
  bool close(std::uint64_t id) { return items_.erase(id) > 0; }

 private:
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<void>> items_;
};

}  // namespace shell
