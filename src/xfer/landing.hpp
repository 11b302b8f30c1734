#pragma once
// Where a source would land: refusals that keep a transfer from writing an item onto
// itself or copying a folder into its own subtree (a truncated file, an endless tree).
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace xfer {

inline constexpr const char* kSameItem = "Source and destination are the same";

// The components of a path text, without the empty ones (repeated or trailing
// separators) and without "." components.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view p);

// The two paths name the same place, component by component: repeated and trailing
// separators and "." components do not count.
[[nodiscard]] bool same_path_text(std::string_view a, std::string_view b);

// Refuses a `target` that is the source item itself (same path, or the same device and
// inode, through links included) with kSameItem, and a source folder whose target lies
// inside it with "<src>: a folder cannot be copied or moved into itself". A source that cannot be
// read passes: the transfer reports that itself.
[[nodiscard]] base::Status check_landing(const std::string& src, const std::string& target);

// Where an archive item lands: `dest_dir` joined with the inner path's last segment, or
// with "item" when that segment names nothing ("", "." or ".."), so an item never lands
// outside `dest_dir`.
[[nodiscard]] std::string archive_item_target(const std::string& dest_dir, std::string_view inner);

}  // namespace xfer
