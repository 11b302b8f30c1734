#include "ipc/decode.hpp"

#include "base/os_error.hpp"

#include <cerrno>
#include <charconv>
#include <limits>

namespace ipc {
namespace {

std::string float_text(double d) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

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
    if (auto ok = refuse_nul(name); !ok) return ok;
  }
  return {};
}

std::string decoding_error(std::string_view command, std::string_view key, std::string_view cause) {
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

Result<std::uint64_t> ArgDecoder<std::uint64_t>::decode(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return base::fail(invalid_value(v, "u64"));
  return base::fail(invalid_type(v, "u64"));
}

Result<std::uint16_t> ArgDecoder<std::uint16_t>::decode(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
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

Result<std::map<std::string, std::string>> ArgDecoder<std::map<std::string, std::string>>::decode(
    const Json& v) {
  if (!v.is_object()) return base::fail(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [k, item] : v.items()) {
    if (!item.is_string()) return base::fail(invalid_type(item, "a string"));
    out.emplace(k, item.get<std::string>());
  }
  return out;
}

}  // namespace ipc
