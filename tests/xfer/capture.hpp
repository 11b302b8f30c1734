#pragma once
// Drives the real command table through the router and captures the events the
// commands send, each stamped when it was emitted (so intervals between events are
// those of the sender, not of the main loop's delivery).
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "base/main_thread.hpp"
#include "ipc/app.hpp"
#include "ipc/router.hpp"
#include "support/main_loop.hpp"

namespace xfer_test {

using Json = nlohmann::json;

struct Event {
  std::string name;
  Json payload;
  std::chrono::steady_clock::time_point emitted;
};

// Events are delivered on the main thread, as the window delivers them to the page.
class CaptureApp final : public ipc::App {
 public:
  Result<std::string> config_dir() const override {
    if (config) return *config;
    return base::fail("no config dir in tests");
  }
  void emit(std::string_view event, std::string payload) override {
    Event e{std::string(event), Json::parse(payload), std::chrono::steady_clock::now()};
    if (on_emit) on_emit(e);
    base::post_to_main([this, e = std::move(e)]() mutable { delivered.push_back(std::move(e)); });
  }
  ipc::Window* window() override { return nullptr; }

  std::vector<Event> delivered;       // main thread only
  std::optional<std::string> config;  // a test's own configuration folder, when it needs one
  // Called on the sending thread as each event is sent, so a test can act at an exact
  // point of a transfer (set before the transfer starts).
  std::function<void(const Event&)> on_emit;
};

class Transfers : public ::testing::Test {
 protected:
  Transfers() : router(app::command_table(), app) { app::register_shared_state(app.state()); }

  ipc::Reply call(const std::string& name, const Json& args) {
    std::optional<ipc::Reply> got;
    router.call(name, args.dump(), [&](ipc::Reply r) { got = std::move(r); });
    EXPECT_TRUE(testing_support::run_until([&] { return got.has_value(); }));
    return got.value_or(ipc::Reply::error("no reply"));
  }

  // The plan as JSON, or the error text as a JSON string.
  Json plan(const std::vector<std::string>& sources, const std::string& dest) {
    const auto r = call("plan_transfer", {{"sources", sources}, {"destDir", dest}});
    return r.ok() ? Json::parse(r.body) : Json(r.body);
  }

  std::uint64_t start(const std::string& op, const std::vector<std::string>& sources, const std::string& dest,
                      const Json& decisions = Json::object(), std::uint64_t files = 0, std::uint64_t bytes = 0) {
    const auto r = call("start_transfer", {{"op", op},
                                           {"sources", sources},
                                           {"destDir", dest},
                                           {"decisions", decisions},
                                           {"totalFiles", files},
                                           {"totalBytes", bytes}});
    EXPECT_TRUE(r.ok()) << r.body;
    return r.ok() ? Json::parse(r.body).get<std::uint64_t>() : 0;
  }

  std::vector<Event> events_of(std::uint64_t id, const std::string& name) const {
    std::vector<Event> out;
    for (const auto& e : app.delivered) {
      if (e.name == name && e.payload.at("id") == id) out.push_back(e);
    }
    return out;
  }

  // Waits for the transfer's end, then a little longer to catch a second end.
  Json wait_done(std::uint64_t id) {
    EXPECT_TRUE(
        testing_support::run_until([&] { return !events_of(id, "transfer-done").empty(); }, std::chrono::seconds(120)));
    testing_support::run_for(std::chrono::milliseconds(30));
    const auto done = events_of(id, "transfer-done");
    EXPECT_EQ(done.size(), 1u) << "transfer-done must come exactly once";
    return done.empty() ? Json() : done.front().payload;
  }

  // Runs a transfer to its end and answers its transfer-done payload.
  Json run(const std::string& op, const std::vector<std::string>& sources, const std::string& dest,
           const Json& decisions = Json::object()) {
    return wait_done(start(op, sources, dest, decisions));
  }

  CaptureApp app;
  ipc::Router router;
};

inline Json done_ok(std::uint64_t id, std::uint64_t skipped = 0) {
  return {{"id", id}, {"ok", true}, {"cancelled", false}, {"error", nullptr}, {"skipped", skipped}};
}
inline Json done_failed(std::uint64_t id, const std::string& error, std::uint64_t skipped = 0) {
  return {{"id", id}, {"ok", false}, {"cancelled", false}, {"error", error}, {"skipped", skipped}};
}

}  // namespace xfer_test
