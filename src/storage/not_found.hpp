#pragma once
// Telling "nothing is there" from every other failure of the layer. The clients fail of
// kind not_found for a missing object (HTTP 404 without another cause, an FTP listing
// without the name, FTP 550), with the reason "not found" right after its path; a name
// that is no folder is told by its text here.
#include <string>
#include <string_view>

namespace storage {

// The server refused a folder path for a name that is no folder (WebDAV answers 403,
// 405 or 409 there, some servers for a file of that name): "<path>: not a folder".
[[nodiscard]] std::string not_a_folder(std::string_view path, int status);
[[nodiscard]] bool is_not_a_folder(std::string_view message);

}  // namespace storage
