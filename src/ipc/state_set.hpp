#pragma once
// The shell's shared state, looked up by type: each type is registered once and the
// same instance is lent to every command that asks for it.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace ipc {

class StateSet {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    items_.insert_or_assign(std::type_index(typeid(T)), std::any(std::move(value)));
  }

  // The registered instance, or null when the type was never registered.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> items_;
};

}  // namespace ipc
