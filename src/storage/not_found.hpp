#pragma once
// Telling "nothing is there" from every other failure of the layer: the clients name
// a missing object with the reason "not found" (HTTP 404, an FTP listing without the
// name, FTP 550), right after the object's path.
#include <string>
#include <string_view>

namespace storage {

[[nodiscard]] bool is_not_found(std::string_view message);

// The server refused a folder path for a name that is no folder (WebDAV answers 403,
// 405 or 409 there, some servers for a file of that name): "<path>: not a folder".
[[nodiscard]] std::string not_a_folder(std::string_view path, int status);
[[nodiscard]] bool is_not_a_folder(std::string_view message);

}  // namespace storage
