#pragma once
// A listing laid out as columns: one array per field instead of one object per entry
// (each field of kRowFields in the form its Wire kind names; today's fields below).
// It carries the same entries, fields and values as the listing's object form in a
// fraction of its text (a few tens of bytes per entry instead of about a hundred), and
// a reader parses a few flat arrays instead of an object per entry. Only the page's own
// transports ask for it; every other caller reads the object form.
//
//   {"path","parent","walk_ms","free_bytes","total_bytes",   as in the object form
//    "count": N,
//    "names": "the N names joined by slashes" -- or [N names] when one holds a slash,
//    "exts": [the distinct extensions, in the order first met], "ext": N indices into exts,
//    "size": N sizes,
//    "mtime_steps": N differences, each entry's mtime_ms minus the one before it (the first
//                   from 0) -- or "mtime": [N plain values] when one exceeds 2^53, past
//                   which a reader's sums of steps would no longer be exact,
//    "flags": N bit sets: 1 folder, 2 hidden}
// "ext", "size" and "flags" each come as "<key>_runs": [value, repeats, value, repeats, ...]
// instead when the column has at most one run of equal values per four entries.
// A column of integers (each of those, and the steps zigzagged: 0, -1, 1, -2, ... as 0, 1,
// 2, 3, ...) travels packed in one text when every value is below 2^53: each value's
// base-32 digits, most significant first, every digit but the last as kPackMore + digit,
// the last as kPackLast + digit. A reader parses one string instead of a number per
// entry, and the text is about half as long. A column with a larger value is a JSON
// array of plain numbers (signed steps as they are).
#include <functional>
#include <optional>
#include <variant>

#include "base/json_writer.hpp"
#include "fs/first_screen.hpp"
#include "fs/listing.hpp"

namespace fs {

// The bits of "flags" (kRowFields').
inline constexpr unsigned kColumnDir = row_flag_bit("is_dir");
inline constexpr unsigned kColumnHidden = row_flag_bit("hidden");
inline constexpr char kPackMore = ']';  // 0x5D..0x7C: a digit with more to come
inline constexpr char kPackLast = '<';  // 0x3C..0x5B: a value's last digit

// A listing (its entries' texts owned or borrowed) with the form its reply takes. In the
// columns form of a Listing, `first_rows` asks for "first_rows": the places of the
// entries a large folder's first rows are among (first_rows_of), written where found.
// They are picked while the columns are laid out.
struct ListingReply {
  std::variant<Listing, ListingView> listing;
  bool columns = false;
  std::optional<FirstRowsAsk> first_rows;
};

void write_columns(base::JsonWriter& w, const Listing& l);
void write_columns(base::JsonWriter& w, const ListingView& l);
// The columns with fields of the caller's (written by `more`) after them, in the same
// object: a reply that is a listing and a little more.
void write_columns(base::JsonWriter& w, const Listing& l, const std::function<void(base::JsonWriter&)>& more);
void write_json(base::JsonWriter& w, const ListingReply& r);

}  // namespace fs
