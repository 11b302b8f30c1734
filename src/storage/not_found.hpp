#pragma once
// Telling "nothing is there" from every other failure of the layer: the clients name
// a missing object with the reason "not found" (HTTP 404, an FTP listing without the
// name, FTP 550), right after the object's path.
#include <string_view>

namespace storage {

[[nodiscard]] bool is_not_found(std::string_view message);

}  // namespace storage
