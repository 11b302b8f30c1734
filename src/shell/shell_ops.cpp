/*
 * Helpers for shell operations: they recognise a channel argument by its unsigned "__channel"
 * member, and read a required string argument through the router's decoder.
 */
#include "shell/shell_ops.hpp"

#include "ipc/decode.hpp"

namespace shell {

std::optional<std::uint64_t> channel_id(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("__channel");
  if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

Result<std::string> string_arg(const nlohmann::json& args, const std::string& op, const char* key) {
  return ipc::decode_arg<std::string>(args, op, key);
}

}  // namespace shell
