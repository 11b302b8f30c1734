#include "fs/listing_columns.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "base/exact_text.hpp"
#include "base/pieces.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"

namespace fs {
namespace {

// Every integer up to this one is exact in a double, and so is every sum of steps
// that stays below it.
constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;

// Integers below this one travel packed; a reader's sums of base-32 digits stay exact.
constexpr std::uint64_t kPackLimit = std::uint64_t{1} << 53;

// One field of the form, laid out apart from the others: its key and its value's text.
struct Field {
  std::string key;
  std::string value;
};
using Fields = std::vector<Field>;

// One integer of a packed column: its base-32 digits, most significant first, each but
// the last as kPackMore + digit and the last as kPackLast + digit. Both ranges are
// printable and hold neither a quote nor a backslash, so the text needs no escapes.
void pack(std::string& out, std::uint64_t v) {
  char digits[13];
  int n = 0;
  do {
    digits[n++] = static_cast<char>(v & 31);
    v >>= 5;
  } while (v != 0);
  for (int i = n - 1; i > 0; --i) out += static_cast<char>(kPackMore + digits[i]);
  out += static_cast<char>(kPackLast + digits[0]);
}

// Numbers that do not pack are laid out per block straight into their text: a block's
// room is at most its count times the longest number and a comma.
constexpr std::size_t kNumberBlock = 1024;
constexpr std::size_t kNumberRoom = 21;

// The array [value(0), ..., value(n - 1)] of 64-bit integers.
template <class Fn>
std::string numbers(std::size_t n, Fn value) {
  std::string out;
  out.reserve(2 + n * 8);
  out += '[';
  for (std::size_t i = 0; i < n;) {
    const std::size_t end = std::min(n, i + kNumberBlock);
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + (end - i) * kNumberRoom, [&](char* p, std::size_t) {
      char* at = p + old;
      for (; i < end; ++i) {
        if (i > 0) *at++ = ',';
        at = std::to_chars(at, at + kNumberRoom, value(i)).ptr;
      }
      return static_cast<std::size_t>(at - p);
    });
  }
  out += ']';
  return out;
}

// A column of unsigned values, packed (one JSON string, its characters as they are)
// when every value is below kPackLimit, else as a JSON array of numbers.
Field values_field(std::string key, const std::vector<std::uint64_t>& values) {
  if (std::ranges::all_of(values, [](std::uint64_t v) { return v < kPackLimit; })) {
    std::string text;
    text.reserve(values.size() * 2 + 2);
    text += '"';
    for (const std::uint64_t v : values) pack(text, v);
    text += '"';
    return {std::move(key), std::move(text)};
  }
  return {std::move(key), numbers(values.size(), [&](std::size_t i) { return values[i]; })};
}

// A column of unsigned values by entry index. Where it repeats enough (at most one run
// of equal values per four entries) it is written as its runs instead,
// "<key>_runs": [value, repeats, value, repeats, ...]: a folder's flags are mostly
// all files, many sizes and extensions come in runs, and a reader fills its column
// from a few pairs instead of parsing a number per entry.
template <class Fn>
Field column(std::string_view key, std::size_t n, Fn value) {
  std::size_t runs = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (i == 0 || value(i) != value(i - 1)) ++runs;
  std::vector<std::uint64_t> out;
  if (n == 0 || runs * 4 > n) {
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(value(i));
    return values_field(std::string(key), out);
  }
  out.reserve(runs * 2);
  for (std::size_t i = 0; i < n;) {
    const std::uint64_t v = value(i);
    std::size_t end = i + 1;
    while (end < n && value(end) == v) ++end;
    out.push_back(v);
    out.push_back(static_cast<std::uint64_t>(end - i));
    i = end;
  }
  return values_field(std::string(key) + "_runs", out);
}

// The one field of each of these kinds.
template <Wire W>
constexpr std::size_t kFieldOf = [] {
  std::size_t at = kRowFieldCount;
  for_each_row_field([&](auto i) {
    if (kRowField<i>.wire == W) at = i;
  });
  return at;
}();
constexpr std::size_t kNameField = kFieldOf<Wire::name>;
constexpr std::size_t kExactField = kFieldOf<Wire::exact>;
static_assert(kNameField < kRowFieldCount && kExactField < kRowFieldCount);

// A file name never holds a slash, so the names travel as one text joined by slashes:
// one string to parse instead of one per entry. A listing that does hold one (a remote
// store's odd key) sends them one by one. A name that is not its own exact form is sent
// lossily among the names, and its exact form in the exact field's column, by the
// entry's index (the field is left out when no name needs it).
template <class E, class A>
void write_names(base::JsonWriter& w, const std::vector<E, A>& entries) {
  const auto name_of = [](const E& e) -> std::string_view { return kRowField<kNameField>.of(e); };
  std::vector<std::size_t> inexact;
  bool joined = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = name_of(entries[i]);
    if (name.find('/') != std::string_view::npos) joined = false;
    if (!is_plain_name(name) && !base::is_own_exact_text(name)) inexact.push_back(i);
  }
  std::vector<std::string> shown(inexact.size());
  for (std::size_t k = 0; k < inexact.size(); ++k) shown[k] = base::lossy_utf8(name_of(entries[inexact[k]]));
  std::size_t next_inexact = 0;
  const auto shown_name = [&](std::size_t i) -> std::string_view {
    if (next_inexact < inexact.size() && inexact[next_inexact] == i) return shown[next_inexact++];
    return name_of(entries[i]);
  };
  w.key(kRowField<kNameField>.column);
  if (joined) {
    // Every piece is UTF-8 and a slash is never escaped: the joined text, escaped as one
    // string, is the pieces escaped one by one between slashes.
    std::string& text = w.raw_value();
    text += '"';
    std::string escaped;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) text += '/';
      const std::string_view name = shown_name(i);
      if (is_plain_name(name)) {
        text += name;
      } else {
        escaped.clear();
        base::JsonWriter::append_string(escaped, name);
        text.append(escaped, 1, escaped.size() - 2);
      }
    }
    text += '"';
  } else {
    w.begin_array();
    for (std::size_t i = 0; i < entries.size(); ++i) w.value(shown_name(i));
    w.end_array();
  }
  if (!inexact.empty()) {
    w.key(kRowField<kExactField>.column);
    w.begin_object();
    for (const std::size_t i : inexact) w.field(std::to_string(i), base::exact_text(name_of(entries[i])));
    w.end_object();
  }
}

// Where an extension stands in the table of those met so far; a folder has a handful,
// looked through directly before a hash table pays.
constexpr std::size_t kFewExtensions = 8;

// A text field: the distinct texts as "<column>s", each entry's index as "<column>".
template <std::size_t I, class E, class A>
void text_fields(const std::vector<E, A>& entries, Fields& out) {
  // Neighbours mostly share their text: the table is asked only when it changes.
  std::vector<std::string_view> texts;
  std::vector<std::uint64_t> text_ids;
  text_ids.reserve(entries.size());
  std::unordered_map<std::string_view, std::uint64_t> ids;
  std::string_view last;
  std::uint64_t last_id = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view text = kRowField<I>.of(entries[i]);
    if (i == 0 || text != last) {
      last = text;
      if (texts.size() <= kFewExtensions) {
        const auto known = std::ranges::find(texts, text);
        last_id = static_cast<std::uint64_t>(known - texts.begin());
        if (known == texts.end()) {
          texts.push_back(text);
          if (texts.size() > kFewExtensions) {
            for (std::size_t k = 0; k < texts.size(); ++k) ids.emplace(texts[k], k);
          }
        }
      } else {
        auto [it, fresh] = ids.try_emplace(text, texts.size());
        if (fresh) texts.push_back(text);
        last_id = it->second;
      }
    }
    text_ids.push_back(last_id);
  }
  out.push_back({std::string(kRowField<I>.column) + "s", base::to_json(texts)});
  out.push_back(column(kRowField<I>.column, entries.size(), [&](std::size_t i) { return text_ids[i]; }));
}

template <std::size_t I, class E, class A>
void number_fields(const std::vector<E, A>& entries, Fields& out) {
  out.push_back(column(kRowField<I>.column, entries.size(),
                       [&](std::size_t i) { return static_cast<std::uint64_t>(kRowField<I>.of(entries[i])); }));
}

// A steps field: "<column>_steps", or "<column>" with the plain values where one
// exceeds kExactLimit.
template <std::size_t I, class E, class A>
void steps_fields(const std::vector<E, A>& entries, Fields& out) {
  const std::string key(kRowField<I>.column);
  const auto value = [](const E& e) -> std::uint64_t { return kRowField<I>.of(e); };
  const bool steps = std::ranges::all_of(entries, [&](const E& e) { return value(e) <= kExactLimit; });
  if (!steps) {
    out.push_back({key, numbers(entries.size(), [&](std::size_t i) { return value(entries[i]); })});
    return;
  }
  // Each step zigzagged to an unsigned value (0, -1, 1, -2, ... as 0, 1, 2, 3, ...),
  // so the packed column holds the signed steps.
  std::vector<std::uint64_t> zigzag;
  zigzag.reserve(entries.size());
  std::int64_t before = 0;
  for (const E& e : entries) {
    const auto now = static_cast<std::int64_t>(value(e));
    const std::int64_t step = now - before;
    before = now;
    zigzag.push_back(step >= 0 ? static_cast<std::uint64_t>(step) * 2 : static_cast<std::uint64_t>(-step) * 2 - 1);
  }
  if (std::ranges::all_of(zigzag, [](std::uint64_t z) { return z < kPackLimit; })) {
    out.push_back(values_field(key + "_steps", zigzag));
  } else {
    out.push_back({key + "_steps", numbers(zigzag.size(), [&](std::size_t i) {
                     const std::uint64_t z = zigzag[i];
                     return z % 2 == 0 ? static_cast<std::int64_t>(z / 2) : -static_cast<std::int64_t>((z - 1) / 2) - 1;
                   })});
  }
}

// The flag fields' bits of the row.
template <class E>
std::uint64_t flags_of(const E& e) {
  unsigned bits = 0;
  for_each_row_field([&](auto i) {
    if constexpr (kRowField<i>.wire == Wire::flag) bits |= kRowField<i>.of(e) ? kRowField<i>.bit : 0U;
  });
  return bits;
}

template <class E, class A>
void flag_fields(const std::vector<E, A>& entries, Fields& out) {
  std::string_view key;
  for_each_row_field([&](auto i) {
    if constexpr (kRowField<i>.wire == Wire::flag) key = kRowField<i>.column;
  });
  out.push_back(column(key, entries.size(), [&](std::size_t i) { return flags_of(entries[i]); }));
}

// The fields after the names, in groups in the order they are written: one per text,
// number or steps field in the list's order, then the flags. Each reads only the
// entries, so a large listing has them laid out apart while its names are written.
constexpr bool is_column_group(Wire w) { return w == Wire::text || w == Wire::number || w == Wire::steps; }
template <std::size_t I>
constexpr std::size_t kGroupOf = [] {
  std::size_t k = 0;
  for_each_row_field([&](auto i) {
    if (i < I && is_column_group(kRowField<i>.wire)) ++k;
  });
  return k;
}();
constexpr std::size_t kFlagGroup = kGroupOf<kRowFieldCount>;
constexpr std::size_t kGroupCount = kFlagGroup + 1;
constexpr std::size_t kSharedColumns = 16384;

template <class E, class A>
void group_fields(std::size_t k, const std::vector<E, A>& entries, Fields& out) {
  if (k == kFlagGroup) {
    flag_fields(entries, out);
    return;
  }
  for_each_row_field([&](auto i) {
    constexpr Wire wire = kRowField<i>.wire;
    if constexpr (is_column_group(wire)) {
      if (k != kGroupOf<i>) return;
      if constexpr (wire == Wire::text) text_fields<i>(entries, out);
      if constexpr (wire == Wire::number) number_fields<i>(entries, out);
      if constexpr (wire == Wire::steps) steps_fields<i>(entries, out);
    }
  });
}

// The columns of a Listing or a ListingView (E is its entry type). `alongside`, when
// given, runs as one more piece of the layout, before `more` writes its fields.
template <class L>
void write_columns_of(base::JsonWriter& w, const L& l, const std::function<void(base::JsonWriter&)>& more = {},
                      const std::function<void()>& alongside = {}) {
  const auto& entries = l.entries;
  // Room for the names and the columns as they mostly come, so that the text is not
  // moved while it grows: pages left unwritten cost nothing.
  std::size_t need = w.text().size() + 256 + base::exact_text(l.path).size() * 2 + entries.size() * 40;
  for (const auto& e : entries) need += std::string_view(kRowField<kNameField>.of(e)).size() + 1;
  w.reserve(need);
  w.begin_object();
  w.field("path", base::exact_text(l.path));
  w.field("parent", l.parent ? std::optional<std::string>(base::exact_text(*l.parent)) : std::nullopt);
  w.field("walk_ms", l.walk_ms);
  w.field("free_bytes", l.free_bytes);
  w.field("total_bytes", l.total_bytes);
  w.field("count", static_cast<std::uint64_t>(entries.size()));
  // Piece 0 writes the names into the reply itself (nothing else touches it meanwhile);
  // the others lay out their groups apart.
  std::array<Fields, kGroupCount> groups;
  const std::size_t pieces = kGroupCount + 1 + (alongside ? 1 : 0);
  const auto lay_out = [&](std::size_t k) {
    if (k == 0) {
      write_names(w, entries);
    } else if (k <= kGroupCount) {
      group_fields(k - 1, entries, groups[k - 1]);
    } else {
      alongside();
    }
  };
  if (entries.size() >= kSharedColumns) {
    base::Pieces(pieces).run(std::min(base::usable_cores(), pieces) - 1, lay_out);
  } else {
    for (std::size_t k = 0; k < pieces; ++k) lay_out(k);
  }
  for (Fields& fields : groups) {
    for (Field& f : fields) {
      w.key(f.key);
      w.raw(f.value);
      f.value = std::string();  // given back as soon as it is copied
    }
  }
  if (more) more(w);
  w.end_object();
}

}  // namespace

void write_columns(base::JsonWriter& w, const Listing& l) { write_columns_of(w, l); }

void write_columns(base::JsonWriter& w, const ListingView& l) { write_columns_of(w, l); }

void write_columns(base::JsonWriter& w, const Listing& l, const std::function<void(base::JsonWriter&)>& more) {
  write_columns_of(w, l, more);
}

// The first rows asked for are picked while the columns are laid out.
void write_json(base::JsonWriter& w, const ListingReply& r) {
  std::visit(
      [&](const auto& l) {
        if (!r.columns) {
          write_json(w, l);
          return;
        }
        if constexpr (std::is_same_v<std::decay_t<decltype(l)>, Listing>) {
          if (r.first_rows) {
            std::optional<std::vector<std::uint32_t>> found;
            const auto pick = [&] { found = first_rows_of(l.entries, *r.first_rows); };
            const auto write_found = [&](base::JsonWriter& more) {
              if (!found) return;
              more.key("first_rows");
              more.begin_array();
              for (const std::uint32_t at : *found) more.value(std::uint64_t{at});
              more.end_array();
            };
            write_columns_of(w, l, write_found, pick);
            return;
          }
        }
        write_columns(w, l);
      },
      r.listing);
}

}  // namespace fs
