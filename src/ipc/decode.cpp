/*
 * Implements the argument decoders that turn JSON values into C++ argument types, each answering
 * either the value or the cause of a mismatch. It also holds the checks run on arguments that name
 * files: refuse_nul rejects text holding a NUL byte, and decode_exact turns the exact form into
 * the bytes it names. decoding_error wraps a cause into the per-command message. For lists and
 * maps, the first bad element ends the check and its error is returned.
 */
#include "ipc/decode.hpp"

#include <cerrno>
#include <limits>

#include "base/exact_text.hpp"
#include "base/json_mismatch.hpp"
#include "base/os_error.hpp"

namespace ipc {

std::string describe(const Json& v) { return base::describe_json(v); }

std::string invalid_type(const Json& v, std::string_view expected) { return base::invalid_json_type(v, expected); }

std::string invalid_value(const Json& v, std::string_view expected) { return base::invalid_json_value(v, expected); }

base::Status refuse_nul(const std::string& text) {
  if (text.find('\0') != std::string::npos) return base::fail(base::os_error_at(text, EINVAL));
  return {};
}

base::Status refuse_nul(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    if (auto ok = refuse_nul(t); !ok) return ok;
  }
  return {};
}

base::Status refuse_nul(const std::map<std::string, std::string>& by_name) {
  for (const auto& [name, value] : by_name) {
    // Only the keys are checked; the map's values are not names, so they may hold any byte.
    if (auto ok = refuse_nul(name); !ok) return ok;
  }
  return {};
}

base::Status decode_exact(std::string& text) {
  std::string bytes = base::exact_bytes(text);
  if (bytes.size() == text.size()) return {};  // no escape: the text is its own bytes
  // The check is a round trip: re-encoding the decoded bytes must give back the very text
  // received.
  if (base::exact_text(bytes) != text) return base::fail(base::os_error_at(text, EINVAL));
  // text is replaced only after both checks pass, so a refused text stays as received.
  text = std::move(bytes);
  return {};
}

base::Status decode_exact(std::vector<std::string>& texts) {
  for (std::string& t : texts) {
    if (auto ok = decode_exact(t); !ok) return ok;
  }
  return {};
}

base::Status decode_exact(std::map<std::string, std::string>& by_name) {
  // Only canonical forms pass, and they are one to one: no two keys meet.
  std::map<std::string, std::string> out;
  for (auto& [name, value] : by_name) {
    // The key is decoded from a copy because map keys are const; the value moves to the new map
    // undecoded.
    std::string key = name;
    if (auto ok = decode_exact(key); !ok) return ok;
    out.emplace(std::move(key), std::move(value));
  }
  by_name = std::move(out);
  return {};
}

std::string decoding_error(std::string_view command, std::string_view key, std::string_view cause) {
  // For command rename, key newName and cause X this gives: invalid args `newName` for command
  // `rename`: X.
  std::string m = "invalid args `";
  m += key;
  m += "` for command `";
  m += command;
  m += "`: ";
  m += cause;
  return m;
}

Result<std::string> ArgDecoder<std::string>::decode(const Json& v) {
  if (!v.is_string()) return base::fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::vector<std::string>> ArgDecoder<std::vector<std::string>>::decode(const Json& v) {
  if (!v.is_array()) return base::fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return base::fail(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<std::int64_t>> ArgDecoder<std::vector<std::int64_t>>::decode(const Json& v) {
  if (!v.is_array()) return base::fail(invalid_type(v, "a sequence"));
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // Unsigned numbers are checked first; one above the i64 maximum, such as 9223372036854775808,
    // is a value error, while floats, strings and other kinds are type errors.
    if (item.is_number_unsigned()) {
      const auto n = item.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return base::fail(invalid_value(item, "i64"));
      }
      out.push_back(static_cast<std::int64_t>(n));
    } else if (item.is_number_integer()) {
      out.push_back(item.get<std::int64_t>());
    } else {
      return base::fail(invalid_type(item, "i64"));
    }
  }
  return out;
}

Result<std::uint64_t> ArgDecoder<std::uint64_t>::decode(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A negative integer such as -1 has the right kind but lies outside u64, so it reports an
  // invalid value, not an invalid type.
  if (v.is_number_integer()) return base::fail(invalid_value(v, "u64"));
  return base::fail(invalid_type(v, "u64"));
}

Result<std::uint16_t> ArgDecoder<std::uint16_t>::decode(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // For example, 65535 passes while 65536 is refused as a value.
    if (n > std::numeric_limits<std::uint16_t>::max()) return base::fail(invalid_value(v, "u16"));
    return static_cast<std::uint16_t>(n);
  }
  if (v.is_number_integer()) return base::fail(invalid_value(v, "u16"));
  return base::fail(invalid_type(v, "u16"));
}

Result<bool> ArgDecoder<bool>::decode(const Json& v) {
  if (!v.is_boolean()) return base::fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::map<std::string, std::string>> ArgDecoder<std::map<std::string, std::string>>::decode(const Json& v) {
  if (!v.is_object()) return base::fail(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  // Keys of a parsed JSON object are already distinct, so emplace never meets a duplicate here.
  for (const auto& [k, item] : v.items()) {
    if (!item.is_string()) return base::fail(invalid_type(item, "a string"));
    out.emplace(k, item.get<std::string>());
  }
  return out;
}

}  // namespace ipc
