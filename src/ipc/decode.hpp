#pragma once
// Decoding of the page's camelCase arguments. Each decoder answers the value or the
// cause of the mismatch ("invalid type: …, expected …" / "invalid value: …, expected …");
// the binder wraps the cause into the command's decoding error.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace ipc {

using Json = nlohmann::json;

// serde-style description of a JSON value: "integer `-1`", "string \"x\"", "null", …
[[nodiscard]] std::string describe(const Json& v);
[[nodiscard]] std::string invalid_type(const Json& v, std::string_view expected);
[[nodiscard]] std::string invalid_value(const Json& v, std::string_view expected);

// Specialise for argument types of other modules (the saved-connection record).
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static Result<std::string> decode(const Json& v);
};
template <>
struct ArgDecoder<std::vector<std::string>> {
  static Result<std::vector<std::string>> decode(const Json& v);
};
template <>
struct ArgDecoder<std::vector<std::int64_t>> {
  static Result<std::vector<std::int64_t>> decode(const Json& v);
};
template <>
struct ArgDecoder<std::uint64_t> {
  static Result<std::uint64_t> decode(const Json& v);
};
template <>
struct ArgDecoder<std::uint16_t> {
  static Result<std::uint16_t> decode(const Json& v);
};
template <>
struct ArgDecoder<bool> {
  static Result<bool> decode(const Json& v);
};
template <>
struct ArgDecoder<std::map<std::string, std::string>> {
  static Result<std::map<std::string, std::string>> decode(const Json& v);
};

// A missing key or null is "none"; anything else decodes as T.
template <class T>
struct ArgDecoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = ArgDecoder<T>::decode(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
inline constexpr bool kOptionalArg = false;
template <class T>
inline constexpr bool kOptionalArg<std::optional<T>> = true;

// Arguments that name files, folders or their names: a NUL byte cannot be part of any
// of them, and the system calls would silently cut the text at it and act on another
// item. "<text>: Invalid argument (os error 22)" for the first text that holds one
// (for a map, its keys are the names).
[[nodiscard]] base::Status refuse_nul(const std::string& text);
[[nodiscard]] base::Status refuse_nul(const std::vector<std::string>& texts);
[[nodiscard]] base::Status refuse_nul(const std::map<std::string, std::string>& by_name);
template <class T>
[[nodiscard]] base::Status refuse_nul(const std::optional<T>& v) {
  return v ? refuse_nul(*v) : base::Status();
}

// The bytes a page argument names: file names and paths reach the page in the exact form
// (base/exact_text.hpp) and come back in it; this is the one place it is decoded. Text
// that is not the form of what it decodes to (escapes that spell valid UTF-8, which the
// core never sends) would name the same bytes as another text: it is refused,
// "<text>: Invalid argument (os error 22)", so each text names one item and each item
// has one text.
[[nodiscard]] base::Status decode_exact(std::string& text);
[[nodiscard]] base::Status decode_exact(std::vector<std::string>& texts);
[[nodiscard]] base::Status decode_exact(std::map<std::string, std::string>& by_name);
template <class T>
[[nodiscard]] base::Status decode_exact(std::optional<T>& v) {
  return v ? decode_exact(*v) : base::Status();
}

[[nodiscard]] std::string decoding_error(std::string_view command, std::string_view key, std::string_view cause);

// Decodes args[key] for `command`, with the missing-key rule of optional types.
template <class T>
[[nodiscard]] Result<T> decode_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = nullptr;
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end()) v = &*it;
  }
  if (v == nullptr) {
    if constexpr (kOptionalArg<T>) {
      return T();
    } else {
      return base::fail(decoding_error(
          command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
    }
  }
  auto value = ArgDecoder<T>::decode(*v);
  if (!value) return base::fail(decoding_error(command, key, value.error().text));
  return value;
}

// decode_arg for an argument that names files or folders: a NUL byte refuses it, and
// the exact form is decoded to the bytes it names.
template <class T>
[[nodiscard]] Result<T> decode_path_arg(const Json& args, std::string_view command, std::string_view key) {
  auto v = decode_arg<T>(args, command, key);
  if (!v) return v;
  if (auto clean = refuse_nul(*v); !clean) return std::unexpected(std::move(clean).error());
  if (auto exact = decode_exact(*v); !exact) return std::unexpected(std::move(exact).error());
  return v;
}

}  // namespace ipc
