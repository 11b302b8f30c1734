#pragma once
// The connection commands through the real command table, with the configuration folder
// in a fresh temporary XDG_CONFIG_HOME and, unless a test says otherwise, fake secrets.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "conn/registry.hpp"
#include "ipc/headless_app.hpp"
#include "ipc/router.hpp"
#include "platform/fake_secrets.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class ConnCommands : public ::testing::Test {
 protected:
  explicit ConnCommands(bool fake_secrets = true) : router(app::command_table(), app) {
    old_config_ =
        std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
    app::register_shared_state(app.state());
    if (fake_secrets) app.state().put<platform::Secrets>(secrets);
    reg = app.state().get<conn::Registry>();
  }
  ~ConnCommands() override {
    if (old_config_) {
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // The reply's JSON text, or "error: <message>".
  std::string call(const std::string& name, const nlohmann::json& args) {
    std::optional<ipc::Reply> got;
    router.call(name, args.dump(), [&](ipc::Reply r) { got = std::move(r); });
    EXPECT_TRUE(run_until([&] { return got.has_value(); }));
    if (!got) return "no reply";
    return got->ok() ? got->body : "error: " + got->body;
  }

  [[nodiscard]] std::string dir() const { return t / "config/com.pexmoor.orvanekestrune"; }
  [[nodiscard]] std::string file() const { return dir() + "/connections.json"; }
  void put_file(std::string_view text) { write_file(file(), text); }

  // A record object as the page sends it.
  static nlohmann::json record(const std::string& id, const std::string& name, const std::string& kind = "s3") {
    return {{"id", id}, {"name", name}, {"kind", kind}};
  }
  // Saves a record; the answer is the id, or "error: …".
  std::string save(const nlohmann::json& connection, std::optional<nlohmann::json> secret = std::nullopt) {
    nlohmann::json args = {{"connection", connection}};
    if (secret) args["secret"] = *secret;
    const std::string r = call("save_connection", args);
    if (r.starts_with("error: ")) return r;
    return nlohmann::json::parse(r).get<std::string>();
  }
  // The stored ids in file order, or the error.
  std::string ids() {
    const std::string r = call("list_connections", nlohmann::json::object());
    if (r.starts_with("error: ")) return r;
    std::string out;
    for (const auto& c : nlohmann::json::parse(r)) out += (out.empty() ? "" : ",") + c["id"].get<std::string>();
    return out;
  }

  TempDir t;
  ipc::HeadlessApp app;
  ipc::Router router;
  std::shared_ptr<FakeSecrets> secrets = std::make_shared<FakeSecrets>();
  std::shared_ptr<conn::Registry> reg;

 private:
  std::optional<std::string> old_config_;
};

}  // namespace testing_support
