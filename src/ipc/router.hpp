#pragma once
// The handler of the page's named commands: exact name match, argument decoding in the
// command's order, main-thread or task dispatch, exactly one reply per call.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ipc/app.hpp"
#include "ipc/bind.hpp"
#include "ipc/reply.hpp"

namespace ipc {

enum class Runs {
  main,  // on the main thread, to completion, before dispatch returns
  task,  // on the task pool; decoding included
};

struct Command {
  std::string_view name;
  Runs runs;
  Handler handler;
};

// "Command <name> not found", for a call that no command took.
[[nodiscard]] std::string not_found_message(std::string_view name);

class Router {
 public:
  Router(std::vector<Command> table, App& app);

  // Takes one call, on the main thread. Answers false, without replying, when no command
  // has exactly that name; otherwise `reply` receives the one outcome on the main thread.
  [[nodiscard]] bool dispatch(std::string_view name, std::string args_json, ReplyFn reply);

  // dispatch, with the not-found case answered as the shell answers it.
  void call(std::string_view name, std::string args_json, ReplyFn reply);

 private:
  std::vector<Command> table_;
  std::unordered_map<std::string_view, const Command*> by_name_;
  App& app_;
};

}  // namespace ipc
