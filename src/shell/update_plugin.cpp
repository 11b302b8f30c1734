// The updater plug-in: shell:update_check {} -> null or an offer {rid, version,
// currentVersion, date, body?, rawJson}; shell:update_install {rid, onEvent: channel}
// -> null once the new build is in place. Offers live in the shell's one resource table.
// The network and the disk are worked on a thread of their own; answers and progress
// come back on the main thread.
#include <sys/utsname.h>

#include <memory>
#include <string>
#include <thread>

#include "base/json_writer.hpp"
#include "base/main_thread.hpp"
#include "shell/installed_exe.hpp"
#include "shell/plugins.hpp"
#include "shell/resources.hpp"
#include "update/updater.hpp"

namespace shell {
namespace {

std::string machine_arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

update::UpdaterSettings settings_of(const config::AppConfig& c) {
  update::UpdaterSettings s;
  s.endpoint = c.updater.endpoint;
  s.public_key = c.updater.public_key;
  s.ca_file = c.updater.ca_file;
  s.current_version = c.version;
  s.installed_path = installed_executable();
  s.arch = machine_arch();
  return s;
}

std::string event_json(const update::InstallEvent& e) {
  using K = update::InstallEvent::Kind;
  nlohmann::json j;
  switch (e.kind) {
    case K::started:
      j = {{"event", "Started"},
           {"data", {{"contentLength", e.length ? nlohmann::json(*e.length) : nlohmann::json()}}}};
      break;
    case K::progress:
      j = {{"event", "Progress"}, {"data", {{"chunkLength", e.length.value_or(0)}}}};
      break;
    case K::finished:
      j = {{"event", "Finished"}};
      break;
  }
  return j.dump();
}

}  // namespace

void add_updater(ShellApp& app, ShellOps& ops) {
  (void)installed_executable();  // named now, before any install can replace it
  ops.add("shell:update_check", [&app](const OpCall&, ipc::ReplyFn reply) {
    auto settings = settings_of(app.config());
    if (settings.public_key.empty()) return reply(ipc::Reply::error(std::string(update::kNoKeyMessage)));
    std::thread([settings = std::move(settings), reply = std::move(reply)]() mutable {
      auto got = update::check(settings);
      base::post_to_main([got = std::move(got), reply = std::move(reply)]() mutable {
        if (!got) return reply(ipc::Reply::error(got.error()));
        if (!got->has_value()) return reply(ipc::Reply::json("null"));
        auto offer = std::make_shared<update::Offer>(std::move(**got));
        auto j = update::offer_json(*offer);
        j["rid"] = shell_resources().add(offer);
        reply(ipc::Reply::json(j.dump()));
      });
    }).detach();
  });
  ops.add("shell:update_install", [&app](const OpCall& c, ipc::ReplyFn reply) {
    const auto rid = c.args.find("rid");
    const auto channel = c.args.contains("onEvent") ? channel_id(c.args["onEvent"]) : std::nullopt;
    if (rid == c.args.end() || !rid->is_number_unsigned() || !channel)
      return reply(ipc::Reply::error("shell:update_install: expected {rid, onEvent}"));
    // The install holds its own reference: closing the offer meanwhile stops nothing.
    auto offer = shell_resources().get<update::Offer>(rid->get<std::uint64_t>());
    if (!offer) return reply(ipc::Reply::error("resource: no update offer with that id"));
    ChannelSink* sink = &c.channels;
    const std::uint64_t ch = *channel;
    std::thread([settings = settings_of(app.config()), offer, sink, ch, reply = std::move(reply)]() mutable {
      auto ok = update::install(settings, *offer, [sink, ch](const update::InstallEvent& e) {
        base::post_to_main([sink, ch, text = event_json(e)]() mutable { sink->send(ch, std::move(text)); });
      });
      base::post_to_main([ok = std::move(ok), sink, ch, reply = std::move(reply)]() mutable {
        sink->end(ch);
        reply(ok ? ipc::Reply::json("null") : ipc::Reply::error(ok.error()));
      });
    }).detach();
  });
}

}  // namespace shell
