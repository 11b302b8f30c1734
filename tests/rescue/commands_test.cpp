/*
 * Drives the rescue commands through the real command table and ipc::Router against a headless
 * app, whose shared state includes the rescue store that the tests seed directly. call() turns the
 * router's callback into a return value. The tests check how filing destinations are trimmed and
 * refused, the exact bodies of the rescue and verify_media replies, and how the command-line tool
 * shares the store file with a running window.
 */
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/shared_state.hpp"
#include "ipc/headless_app.hpp"
#include "ipc/router.hpp"
#include "media_fixtures.hpp"
#include "rescue/store.hpp"
#include "rescue_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using ipc::Reply;
namespace fx = rescue_fixtures;
namespace mf = media_fixtures;

class RescueCommands : public ::testing::Test {
 protected:
  // Shared state is registered after the router is built, so every command sees the rescue store
  // before the first call.
  RescueCommands() : router(app::command_table(), app) { app::register_shared_state(app.state()); }

  Reply call(const std::string& name, const std::string& args) {
    std::optional<Reply> got;
    router.call(name, args, [&](Reply r) { got = std::move(r); });
    // value() throws if the router returned without invoking the callback, so every command used
    // here must reply before call() returns.
    return got.value();
  }

  testing_support::TempDir tmp;
  ipc::HeadlessApp app;
  ipc::Router router;
};

// The destination of a filing request is trimmed of Unicode White_Space, and what is left
// must be an absolute local folder.
TEST_F(RescueCommands, RequestTransferDestinations) {
  // The store comes from the same shared state the router's commands use, so items merged here are
  // what the commands act on.
  auto store = app.state().get<rescue::Store>();
  store->merge({fx::item("AF1Qipaaaa", 300)});
  const auto request = [&](const std::string& dest) {
    return call("photos_request_transfer",
                nlohmann::json{{"names", {"item aaaa"}}, {"destDir", dest}, {"deleteAfter", false}}.dump());
  };
  struct Refusal {
    std::string dest, error;
  };
  for (const auto& r : std::vector<Refusal>{
           {"", "Pick a destination folder in the other panel"},
           {"\u00a0", "Pick a destination folder in the other panel"},
           {" \u2003\u3000\t\u2028", "Pick a destination folder in the other panel"},
           {"relative/dir", "relative/dir: not an absolute path"},
           {"\u00a0relative", "relative: not an absolute path"},
           {"./x", "./x: not an absolute path"},
           {"\u00a0photos://",
            "Photos items can only be filed to a local folder for now; point the other panel at a disk"},
           {"\u2003ovk://c1/x",
            "Photos items can only be filed to a local folder for now; point the other panel at a disk"},
       }) {
    const auto got = request(r.dest);
    EXPECT_FALSE(got.ok()) << r.dest;
    EXPECT_EQ(got.body, r.error) << r.dest;
  }
  // Refused requests leave the item pending.
  EXPECT_EQ(store->all()[0].state, rescue::ItemState::pending);
  // No-break space, em space and ideographic space are trimmed from both ends, leaving /x/Photos;
  // the reply body is the number of items queued.
  EXPECT_EQ(request("\u00a0\u2003/x/Photos\u3000").body, "1");
  EXPECT_EQ(store->all()[0].state, rescue::ItemState::queued);
  EXPECT_EQ(store->all()[0].dest_dir, "/x/Photos");
}

TEST_F(RescueCommands, ThroughTheRouter) {
  auto store = app.state().get<rescue::Store>();
  store->merge({fx::item("AF1Qipaaaa", 300), fx::item("b", 200)});

  EXPECT_EQ(call("photos_request_transfer", R"({"names":["item aaaa"],"destDir":"/x","deleteAfter":true})").body, "1");
  // Argument checking happens before the request runs: leaving out deleteAfter fails even though
  // destDir would be refused anyway.
  EXPECT_EQ(call("photos_request_transfer", R"({"names":["item aaaa"],"destDir":" "})").body,
            "invalid args `deleteAfter` for command `photos_request_transfer`: command photos_request_transfer missing "
            "required key deleteAfter");
  // An unknown name matches nothing, and the request is refused instead of counting zero.
  EXPECT_EQ(call("photos_request_transfer", R"({"names":["nope"],"destDir":"/x","deleteAfter":false})").body,
            "Nothing selected");
  EXPECT_EQ(call("rescue_approve", R"({"mediaKeys":["b"],"approved":false})").body, "1");
  const auto summary = call("rescue_summary", "{}");
  // After these calls b is still pending and the first item is queued, and nothing has been
  // verified or deleted.
  EXPECT_EQ(
      summary.body,
      R"({"revision":4,"total":2,"pending":1,"queued":1,"verified":0,"failed":0,"deleted":0,"bytes_verified":0,"bytes_deleted":0})");
  const auto items = call("rescue_items", "{}");
  EXPECT_TRUE(items.body.starts_with(R"([{"media_key":"AF1Qipaaaa","label":"","size_text":"","size_bytes":300,)"))
      << items.body;

  // The movie has an ftyp box, a tiny moov box and 100 bytes of mdat payload, 137 bytes in all.
  const std::string movie = tmp / "m.mp4";
  mf::write(movie, mf::ftyp("isom") + mf::box("moov", "m") + mf::box("mdat", std::string(100, 'd')));
  // With "rounded" set, 137 bytes passes against an expected 500.
  EXPECT_EQ(
      call("verify_media", R"({"path":")" + movie + R"(","expectedBytes":500,"rounded":true})").body,
      R"({"path":")" + movie +
          R"(","format":"mp4","bytes":137,"expected_bytes":500,"verdict":"ok","detail":"","safe_to_delete_source":true})");
  // Without "rounded" the sizes must agree: 500 minus 137 gives "off by 363", and the source is
  // not safe to delete.
  EXPECT_EQ(call("verify_media", R"({"path":")" + movie + R"(","expectedBytes":500})").body,
            R"({"path":")" + movie +
                R"(","format":"mp4","bytes":137,"expected_bytes":500,"verdict":"size_mismatch",)"
                R"j("detail":"expected about 500 bytes, got 137 (off by 363)","safe_to_delete_source":false})j");
  // With no expected size the reply carries null and only the format is judged.
  EXPECT_EQ(
      call("verify_media", R"({"path":")" + movie + R"("})").body,
      R"({"path":")" + movie +
          R"(","format":"mp4","bytes":137,"expected_bytes":null,"verdict":"ok","detail":"","safe_to_delete_source":true})");
}

// The developer tool reads the window's rescue file before its command, as it is: the
// window's live requests stay queued, and the read writes nothing.
TEST_F(RescueCommands, ToolLoadsTheStore) {
  // Pointing XDG_CONFIG_HOME at the temporary folder makes the tool read this store file and not
  // the user's own.
  const std::string config = tmp / "config/com.pexmoor.orvanekestrune";
  std::filesystem::create_directories(config);
  rescue::Item queued = fx::with_state(fx::item("q", 10), rescue::ItemState::queued);
  queued.dest_dir = "/x";
  mf::write(config + "/photos-rescue.json", rescue::items_pretty_json({queued}));
  int status = 0;
  const auto out = testing_support::run_capture("XDG_CONFIG_HOME='" + tmp / "config" + "' '" +
                                                    testing_support::build_path("tools/ovk-invoke") +
                                                    "' list_dir '{\"path\":\"photos://\"}'",
                                                &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out.starts_with(
      R"({"path":"photos://","parent":null,"entries":[{"name":"item q","ext":"queued","is_dir":false,"size":10,)"))
      << out;
  // The file is compared byte for byte with what was written, so listing must not rewrite or
  // reformat it.
  EXPECT_EQ(mf::read(config + "/photos-rescue.json"), rescue::items_pretty_json({queued}));
}

// An approval made by the tool in another process while the window's store runs is not
// undone by the window's next write.
TEST_F(RescueCommands, AToolsApprovalSurvivesTheWindowsNextWrite) {
  const std::string config = tmp / "config/com.pexmoor.orvanekestrune";
  std::filesystem::create_directories(config);
  const std::string file = config + "/photos-rescue.json";
  mf::write(file, rescue::items_pretty_json(
                      {fx::with_state(fx::item("v", 10), rescue::ItemState::verified), fx::item("p", 20)}));
  rescue::Store window;
  window.set_path(file);
  window.load();
  // The window queues p, so at this point its in-memory state differs from the file.
  ASSERT_EQ(window.request({"p"}, tmp / "photos", false), 1u);
  int status = 0;
  // The tool runs in its own process, and its standard error is captured with its output to
  // explain a failure.
  const auto out = testing_support::run_capture("XDG_CONFIG_HOME='" + tmp / "config" + "' '" +
                                                    testing_support::build_path("tools/ovk-invoke") +
                                                    "' rescue_approve '{\"mediaKeys\":[\"v\"],\"approved\":true}' 2>&1",
                                                &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(fx::on_disk(file)[0].approved) << out;
  // The tool's write must keep the window's queued request, so the tool sees the window's changes
  // on disk.
  EXPECT_EQ(fx::on_disk(file)[1].state, rescue::ItemState::queued) << "the tool dropped the window's request";
  // The window's next write must merge with the tool's approval; a failure raises p's attempts to
  // 1 while v stays approved.
  ASSERT_TRUE(window.record_failure("p", "network"));
  const auto stored = fx::on_disk(file);
  EXPECT_TRUE(stored[0].approved) << "the window's write reverted the approval";
  EXPECT_EQ(stored[1].attempts, 1u);
}

}  // namespace
