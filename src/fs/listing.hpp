#pragma once
// The records that carry a folder's contents to the page, and the naming rules every
// listing shares.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/huge_pages.hpp"
#include "base/json_writer.hpp"
#include "fs/listing_row.hpp"

namespace fs {

// A row that owns its texts.
using Entry = Row<std::string>;

struct Listing {
  std::string path;
  std::optional<std::string> parent;
  std::vector<Entry> entries;
  base::u128 walk_ms = 0;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> total_bytes;
};

// A row whose texts are kept elsewhere.
using EntryView = Row<std::string_view>;

// A large listing's rows take megabytes, laid out in room of their exact number.
using EntryViews = std::vector<EntryView, base::HugePageAllocator<EntryView>>;

// A listing whose entries borrow their texts from storage it keeps alive (`texts`): an
// archive's directory already holds every name, and a copy of each would cost more than
// the rest of the listing. Written exactly as a Listing with the same entries is.
struct ListingView {
  std::string path;
  std::optional<std::string> parent;
  EntryViews entries;
  base::u128 walk_ms = 0;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> total_bytes;
  std::shared_ptr<const void> texts;
};

// Text after the last full stop, fully lower-cased; empty when there is no full stop
// or the only one is the first character.
[[nodiscard]] std::string extension_of(std::string_view name);

// Printable ASCII without a quote or backslash: its own exact form, its own lossy text
// and its own JSON string body, so encoders copy it as it is. Nearly every name is.
// Eight bytes at a time.
[[nodiscard]] inline bool is_plain_name(std::string_view name) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  // Some byte below n (n at most 0x80), for words without high bits.
  const auto any_below = [](std::uint64_t v, std::uint64_t n) { return ((v - kOnes * n) & ~v & kHighs) != 0; };
  const auto any_equal = [&](std::uint64_t v, unsigned char c) { return any_below(v ^ (kOnes * c), 1); };
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, name.data() + i, 8);
    if ((w & kHighs) != 0 || any_below(w, 0x20) || any_equal(w, '"') || any_equal(w, '\\')) return false;
  }
  for (; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// The name's first byte is a full stop.
[[nodiscard]] inline bool is_hidden_name(std::string_view name) { return name.starts_with('.'); }

// A row's fields (kRowFields); a name that is not its own exact form adds its exact one.
void write_json(base::JsonWriter& w, const Entry& e);
// "path" and "parent" are exact forms: the page joins names to them and sends them back.
void write_json(base::JsonWriter& w, const Listing& l);
void write_json(base::JsonWriter& w, const ListingView& l);

}  // namespace fs
