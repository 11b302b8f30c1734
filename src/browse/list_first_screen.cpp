/*
 * Validates a panel's first-screen request and answers it only for a local folder.
 * first_screen_ask builds the checked request that list_first_screen uses too, so both refuse the
 * same input with the same messages, prefixed by `what`.
 */
#include "browse/list_first_screen.hpp"

#include "browse/branch.hpp"

namespace browse {

Result<fs::FirstRowsAsk> first_screen_ask(std::string_view what, std::uint64_t rows, std::uint64_t min_count,
                                          const std::vector<std::int64_t>& ranks, bool show_hidden, bool dirs_first,
                                          bool by_ext, bool folders_desc, bool files_desc) {
  const auto order = fs::NameOrder::from_ranks(ranks);
  if (!order) return base::fail(std::string(what) + ": bad rank table");
  // Checked after the rank table, so a request with both faults reports the table; 0 rows and any
  // count above kMaxFirstScreenRows are refused.
  if (rows < 1 || rows > kMaxFirstScreenRows) return base::fail(std::string(what) + ": rows must be 1 to 1024");
  return fs::FirstRowsAsk{
      *order,
      fs::FirstScreenAsk{static_cast<std::size_t>(rows), show_hidden, dirs_first, by_ext, folders_desc, files_desc},
      min_count};
}

Result<fs::FirstScreen> list_first_screen(std::string path, std::uint64_t rows, std::uint64_t min_count,
                                          std::vector<std::int64_t> ranks, bool show_hidden, bool dirs_first,
                                          bool by_ext, bool folders_desc, bool files_desc,
                                          std::optional<std::uint64_t> min_status_ms) {
  const auto ask = OVK_TRY(first_screen_ask("list_first_screen", rows, min_count, ranks, show_hidden, dirs_first,
                                            by_ext, folders_desc, files_desc));
  // The request is validated before the branch is known, so a bad request fails even for a remote
  // path; a valid one for a non-local place gets an empty first screen, not an error.
  if (branch_of(path).kind != Branch::Kind::local) return fs::FirstScreen{};
  if (auto absolute = absolute_local(path); !absolute) return base::fail(absolute.error());
  // An absent `min_status_ms` is passed as 0.
  return fs::list_first_screen_local(path, ask.order, ask.ask, ask.min_count, min_status_ms.value_or(0));
}

}  // namespace browse
