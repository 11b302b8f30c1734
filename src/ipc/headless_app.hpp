#pragma once
// The application handle without a window: for the developer tools and the tests that
// drive commands through the real router. Events go to a sink on the main thread.
#include <functional>
#include <string>

#include "ipc/app.hpp"

namespace ipc {

class HeadlessApp final : public App {
 public:
  using EventSink = std::function<void(const std::string& event, const std::string& payload)>;

  explicit HeadlessApp(EventSink sink = {}) : sink_(std::move(sink)) {}

  [[nodiscard]] Result<std::string> config_dir() const override;
  void emit(std::string_view event, std::string payload_json) override;
  [[nodiscard]] Window* window() override { return nullptr; }

 private:
  EventSink sink_;
};

}  // namespace ipc
