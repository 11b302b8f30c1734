#pragma once
// The `first_rows` argument of list_dir: the page's order for a large folder's first
// rows, in the fields list_first_screen takes and under its limits.
#include <cstdint>
#include <vector>

#include "browse/list_first_screen.hpp"
#include "fs/first_screen.hpp"
#include "ipc/decode.hpp"

template <>
struct ipc::ArgDecoder<fs::FirstRowsAsk> {
  static Result<fs::FirstRowsAsk> decode(const Json& v) {
    constexpr std::string_view kWhat = "first_rows";
    if (!v.is_object()) return base::fail(invalid_type(v, "an object"));
    auto rows = decode_arg<std::uint64_t>(v, kWhat, "rows");
    if (!rows) return std::unexpected(std::move(rows).error());
    if (*rows < 1 || *rows > browse::kMaxFirstScreenRows) return base::fail("first_rows: rows must be 1 to 1024");
    auto min_count = decode_arg<std::uint64_t>(v, kWhat, "min_count");
    if (!min_count) return std::unexpected(std::move(min_count).error());
    auto ranks = decode_arg<std::vector<std::int64_t>>(v, kWhat, "ranks");
    if (!ranks) return std::unexpected(std::move(ranks).error());
    auto order = fs::NameOrder::from_ranks(*ranks);
    if (!order) return base::fail("first_rows: bad rank table");
    bool flags[5] = {};
    const char* const keys[5] = {"show_hidden", "dirs_first", "by_ext", "folders_desc", "files_desc"};
    for (int i = 0; i < 5; ++i) {
      auto flag = decode_arg<bool>(v, kWhat, keys[i]);
      if (!flag) return std::unexpected(std::move(flag).error());
      flags[i] = *flag;
    }
    return fs::FirstRowsAsk{
        *order, fs::FirstScreenAsk{static_cast<std::size_t>(*rows), flags[0], flags[1], flags[2], flags[3], flags[4]},
        *min_count};
  }
};
