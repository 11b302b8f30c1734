#pragma once
// One call from the page as it crosses the web view's script-message bridge: the
// per-launch secret, the command name and its argument object. Only the program's own
// page knows the secret (it is injected into the top frame of app:// alone), so a frame
// that shows a viewed file can never call a command.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"

namespace shell {

struct IpcCall {
  std::string command;
  std::string args_json;  // a JSON object
};

// The refusal of a call whose secret is missing or wrong.
inline constexpr std::string_view kRefusedCall = "IPC call refused: the caller is not the program's page";

// 32 random bytes from the kernel, as 64 hex digits.
[[nodiscard]] Result<std::string> make_secret();

// True when `given` equals `secret`; the comparison's time does not depend on where they differ.
using base::secret_matches;

// Reads {"s": secret, "c": command, "a": {arguments}}; refuses a missing or wrong secret
// with kRefusedCall before anything else is looked at. A missing "a" is an empty object.
[[nodiscard]] Result<IpcCall> read_ipc_message(std::string_view text, std::string_view secret);

}  // namespace shell
