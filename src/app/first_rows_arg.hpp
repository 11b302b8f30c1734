#pragma once
// The `first_rows` argument of list_dir: the page's order for a large folder's first
// rows, in the fields list_first_screen takes and under its checks.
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
    const auto rows = OVK_TRY(decode_arg<std::uint64_t>(v, kWhat, "rows"));
    const auto min_count = OVK_TRY(decode_arg<std::uint64_t>(v, kWhat, "min_count"));
    const auto ranks = OVK_TRY(decode_arg<std::vector<std::int64_t>>(v, kWhat, "ranks"));
    bool flags[5] = {};
    const char* const keys[5] = {"show_hidden", "dirs_first", "by_ext", "folders_desc", "files_desc"};
    for (int i = 0; i < 5; ++i) flags[i] = OVK_TRY(decode_arg<bool>(v, kWhat, keys[i]));
    return browse::first_screen_ask(kWhat, rows, min_count, ranks, flags[0], flags[1], flags[2], flags[3], flags[4]);
  }
};
