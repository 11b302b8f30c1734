#pragma once
// The words for a JSON value that does not fit what a reader expects, shared by the
// command arguments and the program's own files: "invalid type: string \"x\", expected u16",
// "invalid value: integer `-1`, expected u16".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

// "integer `-1`", "string \"x\"", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
[[nodiscard]] std::string describe_json(const nlohmann::json& v);
[[nodiscard]] std::string invalid_json_type(const nlohmann::json& v, std::string_view expected);
[[nodiscard]] std::string invalid_json_value(const nlohmann::json& v, std::string_view expected);

}  // namespace base
