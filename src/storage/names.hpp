#pragma once
// Which server-reported names may become entries. A name that is empty, "." or "..",
// or holds "/" or NUL, could make a listing point outside the folder it claims to list
// (or loop a walk), so it is left out.
#include <string>
#include <string_view>

namespace storage {

[[nodiscard]] bool valid_name(std::string_view name);

// True when every "/"-separated segment of a relative path is a valid name; a single
// trailing "/" (a folder) is allowed.
[[nodiscard]] bool valid_relative_path(std::string_view path);

// The root folder in its normal form: no leading or trailing "/", then one trailing
// "/" when not empty ("a/b/" for "/a/b"). Empty stays empty.
[[nodiscard]] std::string normal_root(std::string_view root);

// The folder path in its normal form: empty, or ending in exactly one "/".
[[nodiscard]] std::string folder_form(std::string_view folder);

// The last segment of a relative path, keeping a folder's trailing "/".
[[nodiscard]] std::string last_segment(std::string_view path);

// The folder that holds a relative path ("" for a top-level one).
[[nodiscard]] std::string parent_folder(std::string_view path);

}  // namespace storage
