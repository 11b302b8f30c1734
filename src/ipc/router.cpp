/*
 * Routes a named call to its table entry, parses its JSON arguments and runs the handler, either
 * at once on the main thread or on the runtime's task pool. Task results are posted back to the
 * main thread. Every path through run_command answers one Reply, including parse failures and
 * escaped exceptions.
 */
#include "ipc/router.hpp"

#include <memory>

#include "base/main_thread.hpp"
#include "base/runtime.hpp"

namespace ipc {
namespace {

Reply run_command(const Command& cmd, App& app, const std::string& args_json) {
  // With exceptions turned off, text that fails to parse is marked as discarded instead of
  // throwing.
  Json args = Json::parse(args_json, nullptr, false);
  if (args.is_discarded()) {
    return Reply::error("invalid args for command `" + std::string(cmd.name) + "`: not a JSON object");
  }
  const Call call{cmd.name, args, app};
  try {
    return cmd.handler(call);
  } catch (const std::exception& e) {
    // Commands report failures as values; an escaped exception is still one reply.
    return Reply::error(std::string(cmd.name) + ": " + e.what());
  }
}

}  // namespace

std::string not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Router::Router(std::vector<Command> table, App& app) : table_(std::move(table)), app_(app) {
  // The map holds pointers into table_, which nothing changes after this, keyed by views of each
  // command's name; with duplicate names the first entry wins.
  for (const auto& cmd : table_) by_name_.emplace(cmd.name, &cmd);
}

bool Router::dispatch(std::string_view name, std::string args_json, ReplyFn reply) {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return false;
  const Command& cmd = *it->second;
  if (cmd.runs == Runs::main) {
    reply(run_command(cmd, app_, args_json));
    return true;
  }
  // The task captures the command and the app by reference, so the router and the app must outlive
  // every spawned call.
  base::Runtime::global().spawn([&cmd, &owner = app_, args = std::move(args_json), reply = std::move(reply)]() mutable {
    // Decoding and the command both run on the task thread; only the reply callback runs on the
    // main thread.
    auto outcome = std::make_shared<Reply>(run_command(cmd, owner, args));
    base::post_to_main([reply = std::move(reply), outcome] { reply(std::move(*outcome)); });
  });
  return true;
}

void Router::call(std::string_view name, std::string args_json, ReplyFn reply) {
  // reply is passed as a copy, so it is still usable here when no command matched.
  if (!dispatch(name, std::move(args_json), reply)) reply(Reply::error(not_found_message(name)));
}

}  // namespace ipc
