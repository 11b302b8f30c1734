/*
 * Finds an embedded page file by binary search on its path and inflates it with brotli into a
 * buffer of its recorded size.
 */
#include "shell/page_assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "base/percent.hpp"

namespace shell {
namespace {

const PageAsset* find_exact(std::span<const PageAsset> set, std::string_view path) {
  // lower_bound needs the table sorted by path; the first entry not less than path is the only one
  // that can match exactly.
  const auto it =
      std::lower_bound(set.begin(), set.end(), path, [](const PageAsset& a, std::string_view p) { return a.path < p; });
  if (it == set.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace

const PageAsset* find_page_asset(std::span<const PageAsset> set, std::string_view request_path) {
  std::string path = base::percent_decode_lenient(request_path);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // Example: "/docs/" becomes "docs/" and is tried as "/docs/", "/docs/.html", "/docs/index.html",
  // then "/index.html".
  if (path.empty()) path = "index.html";
  const std::string rooted = "/" + path;
  std::string dir = rooted;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::array<std::string, 4> candidates = {rooted, rooted + ".html", dir + "/index.html",
                                                 std::string("/index.html")};
  for (const auto& candidate : candidates) {
    if (const PageAsset* hit = find_exact(set, candidate)) return hit;
  }
  return nullptr;
}

Result<std::string> decompress(const PageAsset& asset) {
  std::string out(asset.size, '\0');
  // decoded starts as the buffer's capacity and comes back as the bytes written; any count other
  // than size counts as damage.
  std::size_t decoded = asset.size;
  const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return base::fail(std::string(asset.path) + ": the embedded page file is damaged");
  }
  return out;
}

}  // namespace shell
