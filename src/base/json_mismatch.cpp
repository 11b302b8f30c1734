/*
 * Renders a JSON value as short words for type and value errors. Scalars show their value in
 * backticks, strings are quoted as JSON, and arrays and objects are named only by kind.
 */
#include "base/json_mismatch.hpp"

#include <charconv>
#include <cstdint>

namespace base {
namespace {

std::string float_text(double d) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Keeps a float reading as one: to_chars gives "2" for 2.0, which becomes "2.0". Text with a
  // point or an exponent is left as it is, and so are nan and inf, caught by their 'n'.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_json(const nlohmann::json& v) {
  using Kind = nlohmann::json::value_t;
  switch (v.type()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Unsigned and signed integers are read with their own type, so values past the int64 range
    // print exactly.
    case Kind::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Kind::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Kind::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case Kind::string:
      // Dumping through json quotes the string and escapes what is inside it, so an inner quote
      // shows as \".
      return "string " + nlohmann::json(v.get<std::string>()).dump();
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_json_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

std::string invalid_json_value(const nlohmann::json& v, std::string_view expected) {
  return "invalid value: " + describe_json(v) + ", expected " + std::string(expected);
}

}  // namespace base
