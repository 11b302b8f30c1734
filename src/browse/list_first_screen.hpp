#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fs/list_first_screen.hpp"

namespace browse {

// The command behind a panel's early first screen: only a local folder has one; any
// other place answers that it has none. `ranks` is the page's rank table for the ASCII
// characters (fs::NameOrder); `rows` is 1 to kMaxFirstScreenRows; `min_status_ms` (none:
// 0) is the least time the folder's status reads must promise for a first screen to be
// worth sending (fs::list_first_screen_local).
[[nodiscard]] Result<fs::FirstScreen> list_first_screen(std::string path, std::uint64_t rows, std::uint64_t min_count,
                                                        std::vector<std::int64_t> ranks, bool show_hidden,
                                                        bool dirs_first, bool by_ext, bool folders_desc,
                                                        bool files_desc, std::optional<std::uint64_t> min_status_ms);

inline constexpr std::uint64_t kMaxFirstScreenRows = 1024;

// The page's order for a first screen, in the fields both list_first_screen and
// list_dir's `first_rows` take, checked alike: a bad rank table, then rows outside 1 to
// kMaxFirstScreenRows, refuse it with a message that starts with `what`.
[[nodiscard]] Result<fs::FirstRowsAsk> first_screen_ask(std::string_view what, std::uint64_t rows,
                                                        std::uint64_t min_count, const std::vector<std::int64_t>& ranks,
                                                        bool show_hidden, bool dirs_first, bool by_ext,
                                                        bool folders_desc, bool files_desc);

}  // namespace browse
