#pragma once
// The asset protocol's answer for a local file: the percent-encoded path of the URL is
// decoded, only GET of an absolute path to a regular file is served, with byte ranges.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace shell {

// The content security policy of every asset answer.
inline constexpr std::string_view kAssetPolicy =
    "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'";

struct LocalAsset {
  int status = 200;  // 200, 206, or an error status (403, 404, 405, 416)
  std::vector<std::pair<std::string, std::string>> headers;
  base::UniqueFd fd;         // open for reading when there is a body to send
  std::uint64_t offset = 0;  // where the body starts in the file
  std::uint64_t length = 0;  // body bytes
  std::string error;         // the failure's text, the body of an error answer
};

// Plans the answer to one request. `encoded_path` is the URL's path after the host, one
// percent-encoded component ("%2Fhome%2Fa%20b.mp4"); blocking (opens and reads the file's
// first bytes), so it runs off the main thread.
[[nodiscard]] LocalAsset open_local_asset(std::string_view method, std::string_view encoded_path,
                                          std::optional<std::string_view> range_header);

// The encoded path component an asset URL's path names: what follows its one leading
// "/", without query or fragment ("/%2Fhome%2Fa.mp4?x" → "%2Fhome%2Fa.mp4").
[[nodiscard]] std::string_view asset_component(std::string_view url_path);

// Reads the planned body into memory (for small answers and the test server).
[[nodiscard]] std::optional<std::string> read_body(const LocalAsset& asset);

}  // namespace shell
