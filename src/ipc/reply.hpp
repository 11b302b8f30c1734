#pragma once
#include <functional>
#include <string>

#include "base/raw_bytes.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"

namespace ipc {

using RawBytes = base::RawBytes;

// The one outcome of a call.
struct Reply {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string body;  // JSON text, raw bytes, or the error message

  static Reply json(std::string text) { return {Kind::json, std::move(text)}; }
  static Reply bytes(std::string data) { return {Kind::bytes, std::move(data)}; }
  // Messages name paths, which are bytes: the page gets them as UTF-8 text, lossily.
  static Reply error(std::string message) {
    if (!base::is_valid_utf8(message)) message = base::lossy_utf8(message);
    return {Kind::error, std::move(message)};
  }
  static Reply error(const base::Error& e) { return error(base::wire_text(e)); }
  [[nodiscard]] bool ok() const { return kind != Kind::error; }
};

// Receives a call's reply exactly once, on the main thread.
using ReplyFn = std::function<void(Reply)>;

}  // namespace ipc
