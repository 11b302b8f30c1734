/*
 * Tests how ipc::Router decodes JSON arguments into typed handler parameters, what it answers for
 * each decoding failure or unknown name, and when replies arrive. RouterTest builds a router over
 * shape_table with a HeadlessApp whose shared state is registered. Its call helper runs the main
 * loop until the reply callback fires. The last two tests use the real app::command_table: one
 * checks how start_path falls back from HOME to USERPROFILE, and the other checks that disk-bound
 * commands never answer on the dispatching thread.
 */
#include "ipc/router.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "ipc/headless_app.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"
#include "xfer/transfers.hpp"

using ipc::Reply;
using ipc::Runs;

namespace {

// Commands with the argument shapes of the real table, answering what they decoded.
std::vector<ipc::Command> shape_table() {
  using ipc::arg;
  using ipc::handler;
  // Each handler echoes what it decoded, so a reply body shows the decoding exactly. For example,
  // read_slice with path "/f", offset 0 and len 1 answers "/f:0:1".
  return {
      {"list_dir", Runs::task, handler([](std::string p) { return p; }, arg<std::string>("path"))},
      {"read_slice", Runs::task,
       handler([](std::string p, std::uint64_t off,
                  std::uint64_t len) { return p + ":" + std::to_string(off) + ":" + std::to_string(len); },
               arg<std::string>("path"), arg<std::uint64_t>("offset"), arg<std::uint64_t>("len"))},
      {"rename_path", Runs::main,
       handler([](std::string p, std::string n) { return p + "->" + n; }, arg<std::string>("path"),
               arg<std::string>("newName"))},
      {"rescue_bridge_start", Runs::task,
       handler([](std::optional<std::uint16_t> port) { return port; }, arg<std::optional<std::uint16_t>>("port"))},
      {"slow", Runs::task, handler([] {
         // The 200 ms sleep in a task is long enough for "fast", called after "slow" on the main
         // thread, to reply first.
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         return std::string("slow");
       })},
      {"fast", Runs::main, handler([] { return std::string("fast"); })},
      {"fails", Runs::main, handler([]() -> Result<void> { return base::fail("/x: it broke"); })},
      {"injected", Runs::main,
       handler([](ipc::App& a, std::shared_ptr<xfer::Transfers> t,
                  std::string p) { return std::to_string(a.window() == nullptr) + std::to_string(t != nullptr) + p; },
               ipc::app_handle, ipc::shared<xfer::Transfers>, arg<std::string>("path"))},
      {"raw", Runs::task, handler([] { return ipc::RawBytes{std::string("\0\xff", 2)}; })},
  };
}

class RouterTest : public ::testing::Test {
 protected:
  // The constructor body runs after both members exist, so shared state is registered before any
  // command is called.
  RouterTest() : router(shape_table(), app) { app::register_shared_state(app.state()); }

  // If no reply comes, the EXPECT fails and "no reply" is returned so the comparison fails
  // visibly, where value() would throw.
  Reply call(const std::string& name, const std::string& args) {
    std::optional<Reply> got;
    router.call(name, args, [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(testing_support::run_until([&] { return got.has_value(); }));
    return got.value_or(Reply::error("no reply"));
  }

  // app must stay declared before router, because router is built with a reference to it.
  ipc::HeadlessApp app;
  ipc::Router router;
};

}  // namespace

// An extra key is ignored, and a missing or null optional port answers "null". Out-of-range
// integers (-1, 70000) are refused, while u64's largest value passes. Command names must match
// exactly, including case and trailing spaces. With two keys missing, only the first, path, is
// reported.
TEST_F(RouterTest, DecodingErrorsAndMatches) {
  struct Case {
    std::string name, args, json_or_error;
  } cases[] = {
      {"list_dir", "{}", "invalid args `path` for command `list_dir`: command list_dir missing required key path"},
      {"list_dir", R"({"path":"/tmp","other":1})", R"("/tmp")"},
      {"list_dir", R"({"path":null})",
       "invalid args `path` for command `list_dir`: invalid type: null, expected a string"},
      {"read_slice", R"({"path":"/f","offset":-1,"len":3})",
       "invalid args `offset` for command `read_slice`: invalid value: integer `-1`, expected u64"},
      {"read_slice", R"({"path":"/f","offset":0,"len":1.5})",
       "invalid args `len` for command `read_slice`: invalid type: floating point `1.5`, expected u64"},
      {"read_slice", R"({"path":"/f","offset":"3","len":1})",
       "invalid args `offset` for command `read_slice`: invalid type: string \"3\", expected u64"},
      {"read_slice", R"({"path":"/f","offset":18446744073709551615,"len":2})", R"("/f:18446744073709551615:2")"},
      {"rename_path", "{}",
       "invalid args `path` for command `rename_path`: command rename_path missing required key path"},
      {"rename_path", R"({"path":"/a","newName":"b"})", R"("/a->b")"},
      {"rescue_bridge_start", "{}", "null"},
      {"rescue_bridge_start", R"({"port":null})", "null"},
      {"rescue_bridge_start", R"({"port":8787})", "8787"},
      {"rescue_bridge_start", R"({"port":70000})",
       "invalid args `port` for command `rescue_bridge_start`: invalid value: integer `70000`, expected u16"},
      {"rescue_bridge_start", R"({"port":-5})",
       "invalid args `port` for command `rescue_bridge_start`: invalid value: integer `-5`, expected u16"},
      {"rescue_bridge_start", R"({"port":true})",
       "invalid args `port` for command `rescue_bridge_start`: invalid type: boolean `true`, expected u16"},
      {"List_dir", R"({"path":"/"})", "Command List_dir not found"},
      {"list_dir ", R"({"path":"/"})", "Command list_dir  not found"},
      {"list_di", R"({"path":"/"})", "Command list_di not found"},
      {"fails", "{}", "/x: it broke"},
      {"injected", R"({"path":"p"})", R"("11p")"},
  };
  for (const auto& c : cases) {
    const Reply r = call(c.name, c.args);
    // The name and args are printed so a failure shows which case broke.
    EXPECT_EQ(r.body, c.json_or_error) << c.name << " " << c.args;
  }
}

TEST_F(RouterTest, NotFoundIsNotTaken) {
  bool replied = false;
  // Unlike call, which answers an unknown name with a "not found" reply, dispatch returns false
  // and must never invoke the callback.
  EXPECT_FALSE(router.dispatch("nope", "{}", [&](Reply) { replied = true; }));
  // Running the loop for 20 ms gives any queued reply a chance to arrive and fail the check.
  testing_support::run_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(replied);
}

TEST_F(RouterTest, SlowTaskReplyArrivesAfterFastMainReply) {
  std::vector<std::string> order;
  router.call("slow", "{}", [&](Reply r) { order.push_back(r.body); });
  router.call("fast", "{}", [&](Reply r) { order.push_back(r.body); });
  ASSERT_TRUE(testing_support::run_until([&] { return order.size() == 2; }));
  // Arrival order, not call order: the main-thread reply comes before the task's.
  EXPECT_EQ(order, (std::vector<std::string>{R"("fast")", R"("slow")"}));
}

TEST_F(RouterTest, RawBytesPassThrough) {
  const Reply r = call("raw", "{}");
  EXPECT_EQ(r.kind, Reply::Kind::bytes);
  // The two-argument string constructor is needed here, because a plain literal would stop at the
  // NUL.
  EXPECT_EQ(r.body, std::string("\0\xff", 2));
}

// start_path must answer during call: the helper reads got.value() without running the main loop.
// An empty HOME is still answered as is. A HOME that is not valid UTF-8 is passed over for
// USERPROFILE, and with neither set the answer is "/".
TEST(CommandTable, StartPathFollowsHomeThenUserProfile) {
  ipc::HeadlessApp app;
  app::register_shared_state(app.state());
  ipc::Router router(app::command_table(), app);
  auto start_path = [&] {
    std::optional<Reply> got;
    router.call("start_path", "{}", [&](Reply r) { got = std::move(r); });
    return got.value().body;
  };
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/x", 1);
  EXPECT_EQ(start_path(), R"("/home/x")");
  setenv("HOME", "", 1);
  EXPECT_EQ(start_path(), R"("")");
  setenv("HOME", "\xff", 1);
  setenv("USERPROFILE", "/users/y", 1);
  EXPECT_EQ(start_path(), R"("/users/y")");
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  EXPECT_EQ(start_path(), R"("/")");
  setenv("HOME", saved_home.c_str(), 1);
}

// Commands that may wait on the disk for unbounded time answer from a task: the reply
// never comes before dispatch returns, only later through the main loop.
TEST(CommandTable, DiskBoundCommandsAnswerFromATask) {
  // A temporary configuration folder keeps save_connection, delete_connection and the other
  // commands off the real one.
  const testing_support::TempDir config;
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_config = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ipc::HeadlessApp app;
  app::register_shared_state(app.state());
  ipc::Router router(app::command_table(), app);
  for (const char* name : {"list_connections", "connection_has_secret", "save_connection", "reorder_connections",
                           "delete_connection", "duplicate_paths", "delete_to_trash", "temp_extract"}) {
    std::optional<Reply> got;
    // Without the arguments each one fails in its decoding, which runs in the task too.
    ASSERT_TRUE(router.dispatch(name, "{}", [&](Reply r) { got = std::move(r); })) << name;
    // A reply here would mean the command, or its argument decoding, ran on the dispatching
    // thread.
    EXPECT_FALSE(got.has_value()) << name << " answered on the dispatching thread: " << got->body;
    EXPECT_TRUE(testing_support::run_until([&] { return got.has_value(); })) << name << " never answered";
  }
  // Restores the caller's XDG_CONFIG_HOME, or unsets it if it was unset before.
  if (saved) {
    setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}
