#pragma once
// A listing's row, described once: its members, and the list of fields both wire forms
// walk at compile time (fs/listing.cpp writes the object form, fs/listing_columns.cpp the
// columns form, the page's lib/listingColumns.ts reads the latter by a table of the same
// fields). A new field is a member here, an entry in kRowFields and its filling in each
// source; the writers take it from the list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace fs {

// One entry of a listing over its text type: std::string owns its texts, std::string_view
// borrows them from storage the listing keeps alive. Names are the file system's bytes;
// the writers turn them into what the page reads (base/exact_text.hpp). The members are
// laid out for size (a large listing holds hundreds of thousands of rows); the order on
// the wire is kRowFields'.
template <class Text>
struct Row {
  Text name;
  Text ext;                    // lower-case extension without the dot; empty for folders
  std::uint64_t size = 0;      // 0 for folders
  std::uint64_t mtime_ms = 0;  // 0 when unknown or before 1970
  bool is_dir = false;
  bool hidden = false;
};

// How a field travels in each form.
enum class Wire {
  // Object form: the lossy text (the bytes themselves when they are their own exact
  // form). Columns form: every name in one column (one field has this kind).
  name,
  // The exact form of the name field's bytes, written only when they are not their own
  // exact form. Columns form: an object by entry index, beside the names.
  exact,
  // A JSON string. Columns form: the distinct texts in order first met ("<column>s")
  // and each entry's index into them ("<column>").
  text,
  // An unsigned integer. Columns form: a column of integers.
  number,
  // An unsigned integer. Columns form: each value minus the one before it
  // ("<column>_steps"), or the plain values ("<column>") where steps would not be exact.
  steps,
  // true or false. Columns form: bit `bit` of the one "flags" column, written last.
  flag,
};

// A field: its key in the object form, its key in the columns form, how it travels,
// and its member (`of` answers it for any Row).
template <class Of>
struct RowField {
  std::string_view key;
  std::string_view column;
  Wire wire;
  unsigned bit;
  Of of;
};

template <class Of>
constexpr RowField<Of> row_field(std::string_view key, std::string_view column, Wire wire, Of of) {
  return {key, column, wire, 0, of};
}

// A flag: bit `bit` of the columns form's "flags".
template <class Of>
constexpr RowField<Of> flag_field(std::string_view key, unsigned bit, Of of) {
  return {key, "flags", Wire::flag, bit, of};
}

// The fields in the order the object form writes them.
inline constexpr auto kRowFields = std::tuple{
    row_field("name", "names", Wire::name, [](const auto& r) -> decltype(auto) { return (r.name); }),
    row_field("ext", "ext", Wire::text, [](const auto& r) -> decltype(auto) { return (r.ext); }),
    flag_field("is_dir", 1, [](const auto& r) { return r.is_dir; }),
    row_field("size", "size", Wire::number, [](const auto& r) { return r.size; }),
    row_field("mtime_ms", "mtime", Wire::steps, [](const auto& r) { return r.mtime_ms; }),
    flag_field("hidden", 2, [](const auto& r) { return r.hidden; }),
    row_field("exact_name", "exact_names", Wire::exact, [](const auto& r) -> decltype(auto) { return (r.name); }),
};

inline constexpr std::size_t kRowFieldCount = std::tuple_size_v<decltype(kRowFields)>;

// Field I of the list.
template <std::size_t I>
inline constexpr const auto& kRowField = std::get<I>(kRowFields);

// fn(std::integral_constant<std::size_t, I>) for each field, in order.
template <class Fn>
constexpr void for_each_row_field(Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (fn(std::integral_constant<std::size_t, I>{}), ...); }
  (std::make_index_sequence<kRowFieldCount>{});
}

// The bit of the flag field `key` in the columns form's "flags"; 0 for no such field.
consteval unsigned row_flag_bit(std::string_view key) {
  unsigned bit = 0;
  for_each_row_field([&](auto i) {
    const auto& f = kRowField<i>;
    if (f.wire == Wire::flag && f.key == key) bit = f.bit;
  });
  return bit;
}

// The row with its texts owned.
[[nodiscard]] inline Row<std::string> owned(const Row<std::string_view>& r) {
  return {.name = std::string(r.name),
          .ext = std::string(r.ext),
          .size = r.size,
          .mtime_ms = r.mtime_ms,
          .is_dir = r.is_dir,
          .hidden = r.hidden};
}

}  // namespace fs
