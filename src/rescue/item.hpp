#pragma once
// One item of the online photo library as the rescue knows it. The same record, with the
// same keys, lies in photos-rescue.json, travels in the listener's bodies and goes to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.hpp"
#include "rescue/file_identity.hpp"

namespace rescue {

enum class ItemState { pending, queued, verified, failed, deleted };

[[nodiscard]] std::string_view state_name(ItemState s);
[[nodiscard]] std::optional<ItemState> state_from_name(std::string_view name);

struct Item {
  std::string media_key;
  std::string label;
  std::string size_text;
  std::uint64_t size_bytes = 0;
  std::uint64_t taken_ms = 0;
  bool taken_has_time = false;
  std::optional<ItemState> state;  // unset counts as pending
  std::string local_path;
  std::uint64_t downloaded_bytes = 0;
  std::string verdict;
  std::string detail;
  bool approved = false;
  std::string dest_dir;
  bool delete_after = false;
  std::uint32_t attempts = 0;
  std::string file_error;
  std::uint32_t seq = 0;
  // Not stored: the file this run verified at local_path, which is the only one filing
  // may move.
  std::optional<FileIdentity> verified_file;

  [[nodiscard]] bool is(ItemState s) const { return state == s; }
  bool operator==(const Item&) const = default;
};

// Compact, all 17 keys in record order: command results and the listener's responses.
void write_json(base::JsonWriter& w, const Item& item);

// The rescue file's form: an array, one member per line, two blanks per level, "[]" when
// empty, no line break at the end.
[[nodiscard]] std::string items_pretty_json(const std::vector<Item>& items);
// Whether `text` is exactly that form of `items`, without writing it out whole.
[[nodiscard]] bool is_items_pretty_json(const std::vector<Item>& items, std::string_view text);

// Compact with the keys in ascending order.
[[nodiscard]] std::string item_sorted_json(const Item& item);

}  // namespace rescue
