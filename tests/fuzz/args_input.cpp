/*
 * Decodes one fuzz input as a command's arguments and aborts where a decoder breaks a rule checked
 * here. The bytes are parsed as JSON, and the fixed keys plus every key of an object each go
 * through plain, once per argument type, and then through path_args. plain checks only failure
 * messages, through check_error; path_args also compares each successful path decode with the JSON
 * it came from, through same_text. Nothing is kept between inputs.
 */
#include "args_input.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/connection_arg.hpp"
#include "base/exact_text.hpp"
#include "base/utf8.hpp"
#include "ipc/decode.hpp"

namespace fuzzing {
namespace {

using ipc::Json;

// An abort is what libFuzzer records as a crash, so any message that is not valid UTF-8 or lacks
// the key becomes a finding.
void check_error(const std::string& message, std::string_view key) {
  if (!base::is_valid_utf8(message)) std::abort();
  if (message.find(key) == std::string::npos) std::abort();
}

template <class T>
void plain(const Json& args, const std::string& key) {
  auto v = ipc::decode_arg<T>(args, "fuzz", key);
  if (!v) check_error(v.error(), key);
}

// The text a decoded path argument came from, in the exact form again.
void same_text(const std::string& bytes, const Json& from) {
  if (bytes.find('\0') != std::string::npos) std::abort();
  if (!from.is_string() || base::exact_text(bytes) != from.get<std::string>()) std::abort();
}

void path_args(const Json& args, const std::string& key) {
  // given points at the raw value the decoders read, or is null when args is not an object or
  // lacks the key.
  const Json* given = args.is_object() && args.contains(key) ? &args.at(key) : nullptr;
  if (auto one = ipc::decode_path_arg<std::string>(args, "fuzz", key)) {
    same_text(*one, *given);
  } else if (given != nullptr && given->is_string() && !base::is_valid_utf8(one.error().text)) {
    std::abort();
  }
  if (auto many = ipc::decode_path_arg<std::vector<std::string>>(args, "fuzz", key)) {
    // The list must keep one element per JSON element, each round-tripping to its own element in
    // order.
    if (many->size() != given->size()) std::abort();
    for (std::size_t i = 0; i < many->size(); ++i) same_text((*many)[i], (*given)[i]);
  }
  if (auto map = ipc::decode_path_arg<std::map<std::string, std::string>>(args, "fuzz", key)) {
    if (map->size() != given->size()) std::abort();
    for (const auto& [name, value] : *map) {
      // Map keys are compared in exact form: the decoded key, turned back into exact text, must be
      // a key of the object with the same raw value.
      const std::string form = base::exact_text(name);
      if (name.find('\0') != std::string::npos || !given->contains(form) || given->at(form) != value) std::abort();
    }
  }
  if (auto maybe = ipc::decode_path_arg<std::optional<std::string>>(args, "fuzz", key); maybe && *maybe) {
    same_text(**maybe, *given);
  }
}

}  // namespace

void args_input(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // With exceptions off, malformed text parses to a discarded value, which ends the input
  // unchecked.
  const Json args = Json::parse(text, nullptr, false);
  if (args.is_discarded()) return;

  // The fixed keys are tried even when absent, so every decoder also meets a missing key; an
  // object repeating one only runs the same checks twice.
  std::vector<std::string> keys = {"path", "paths", "decisions", "connection", "port"};
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    plain<std::string>(args, key);
    plain<std::vector<std::string>>(args, key);
    plain<std::uint64_t>(args, key);
    plain<std::uint16_t>(args, key);
    plain<bool>(args, key);
    plain<std::map<std::string, std::string>>(args, key);
    plain<std::optional<bool>>(args, key);
    plain<std::optional<std::uint64_t>>(args, key);
    plain<std::optional<std::uint16_t>>(args, key);
    plain<conn::Connection>(args, key);
    path_args(args, key);
  }
}

}  // namespace fuzzing
