#pragma once
// The page's commands over the rescue store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "rescue/store.hpp"

namespace rescue {

inline constexpr std::string_view kPickDestination = "Pick a destination folder in the other panel";
inline constexpr std::string_view kLocalFolderOnly =
    "Photos items can only be filed to a local folder for now; point the other panel at a disk";
inline constexpr std::string_view kNothingSelected = "Nothing selected";

// Queues the items behind the named rows for download into destDir.
[[nodiscard]] Result<std::uint64_t> photos_request_transfer(std::shared_ptr<Store> store,
                                                            std::vector<std::string> names, std::string dest_dir,
                                                            bool delete_after);
[[nodiscard]] std::vector<Item> rescue_items(std::shared_ptr<Store> store);
[[nodiscard]] Summary rescue_summary(std::shared_ptr<Store> store);
// Why the rescue file was not loaded (Store::file_problem); null when it was.
[[nodiscard]] std::optional<std::string> rescue_file_problem(std::shared_ptr<Store> store);
[[nodiscard]] std::uint64_t rescue_approve(std::shared_ptr<Store> store, std::vector<std::string> media_keys,
                                           bool approved);

}  // namespace rescue
