/*
 * Parses one script message as JSON and checks its secret before its command or arguments,
 * producing an IpcCall whose arguments are re-serialised text.
 */
#include "shell/ipc_message.hpp"

#include <nlohmann/json.hpp>

#include "base/secret.hpp"

namespace shell {

Result<std::string> make_secret() { return base::random_hex(32); }

Result<IpcCall> read_ipc_message(std::string_view text, std::string_view secret) {
  // With exceptions off, malformed text yields a discarded value; that is not an object, so it is
  // refused just like a wrong secret.
  const auto msg = nlohmann::json::parse(text, nullptr, false);
  const auto refused = [] { return base::fail(std::string(kRefusedCall)); };
  if (!msg.is_object()) return refused();
  const auto s = msg.find("s");
  if (s == msg.end() || !s->is_string() || !secret_matches(s->get_ref<const std::string&>(), secret)) {
    return refused();
  }
  const auto c = msg.find("c");
  if (c == msg.end() || !c->is_string()) return base::fail("IPC call without a command name");
  IpcCall call{c->get<std::string>(), "{}"};
  if (const auto a = msg.find("a"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) {
      return base::fail("invalid args for command `" + call.command + "`: not a JSON object");
    }
    // A compact re-dump that replaces invalid UTF-8 instead of throwing gives args_json normalised
    // object text.
    call.args_json = a->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return call;
}

}  // namespace shell
