#pragma once
// Path text helpers with the component rules the program relies on: trailing
// separators and "." components do not count, so the parent of "/a/b/" is "/a"
// (std::filesystem would answer "/a/b").
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The path without its last component; nullopt for "/", "" and a lone prefix-free root.
[[nodiscard]] std::optional<std::string> parent_of(std::string_view path);

// The last component; nullopt when there is none or it is "..".
[[nodiscard]] std::optional<std::string> file_name_of(std::string_view path);

// `rel` appended to `base` with one separator; an absolute `rel` replaces `base`.
[[nodiscard]] std::string join_path(std::string_view base, std::string_view rel);

}  // namespace base
