#pragma once
// The built page, compiled into the executable: every file brotli-compressed, in a table
// sorted by its path from the page's root ("/index.html", "/assets/...").
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace shell {

struct PageAsset {
  std::string_view path;                 // from the page's root, with the leading "/"
  std::span<const std::uint8_t> brotli;  // the compressed bytes
  std::size_t size = 0;                  // after decompression
};

// The asset set of this build, sorted by path (generated from the page's build output).
[[nodiscard]] std::span<const PageAsset> page_assets();

// The file a request path names, looked up in this order: the path itself, the path with
// ".html" appended, the path followed by "/index.html", and last "index.html". `request_path`
// is the URL's path, percent escapes still in it; its leading "/" is optional and an empty
// path means "index.html". Null only when the set has no "index.html" either.
[[nodiscard]] const PageAsset* find_page_asset(std::span<const PageAsset> set, std::string_view request_path);

// The asset's bytes, decompressed.
[[nodiscard]] Result<std::string> decompress(const PageAsset& asset);

}  // namespace shell
