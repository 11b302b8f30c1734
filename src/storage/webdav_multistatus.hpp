#pragma once
// The answer of a WebDAV PROPFIND: one record per response element, and which of them
// are the children of the folder that was asked for.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "storage/client.hpp"

namespace storage {

struct DavResponse {
  std::string href;  // as the server wrote it (XML-decoded, still percent-encoded)
  bool ok = false;   // a propstat with status 200 was present
  Metadata meta;
};

[[nodiscard]] Result<std::vector<DavResponse>> parse_multistatus(std::string_view xml);

// Where an href points, for a request sent to `origin` + `request_path` (the encoded
// path of the folder or file asked for): the decoded absolute path, or nothing when the
// href names another server or cannot be decoded.
[[nodiscard]] std::optional<std::string> href_path(std::string_view href, std::string_view origin,
                                                   std::string_view request_path);

// The child name an href gives inside the folder whose decoded absolute path is
// `folder` (ending in "/"): nothing for the folder itself, for anything outside it or
// deeper, and for a name that is not valid.
[[nodiscard]] std::optional<std::string> child_name(std::string_view decoded_href, std::string_view folder);

}  // namespace storage
