#pragma once
// Objects that live in the shell and that the page names by a numeric id (a context
// menu, an update offer). One table serves every kind, so `shell:close_resource` closes
// any of them; each entry keeps its type, and a lookup for another type finds nothing.
// Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <typeindex>

namespace shell {

class ResourceTable {
 public:
  template <class T>
  std::uint64_t add(std::shared_ptr<T> object) {
    const std::uint64_t id = next_++;
    items_.emplace(id, Entry{std::type_index(typeid(T)), std::move(object)});
    return id;
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get(std::uint64_t id) const {
    const auto it = items_.find(id);
    if (it == items_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }
  // False when no resource has that id.
  bool close(std::uint64_t id) { return items_.erase(id) > 0; }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> object;
  };
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> items_;
};

// The shell's one table.
inline ResourceTable& shell_resources() {
  static ResourceTable table;
  return table;
}

}  // namespace shell
