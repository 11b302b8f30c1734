#include "shell/ipc_message.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/os_error.hpp"

namespace shell {

Result<std::string> make_secret() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::os_error_at("random secret", errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool secret_matches(std::string_view given, std::string_view secret) {
  if (secret.empty() || given.size() != secret.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(secret[i]));
  }
  return diff == 0;
}

Result<IpcCall> read_ipc_message(std::string_view text, std::string_view secret) {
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
    call.args_json = a->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return call;
}

}  // namespace shell
