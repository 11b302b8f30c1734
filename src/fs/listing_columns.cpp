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

// A file name never holds a slash, so the names travel as one text joined by slashes:
// one string to parse instead of one per entry. A listing that does hold one (a remote
// store's odd key) sends them one by one. A name that is not its own exact form is sent
// lossily among the names, and its exact form in "exact_names", by the entry's index
// (the field is left out when no name needs it).
template <class E, class A>
void write_names(base::JsonWriter& w, const std::vector<E, A>& entries) {
  std::vector<std::size_t> inexact;
  bool joined = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = entries[i].name;
    if (name.find('/') != std::string_view::npos) joined = false;
    if (!is_plain_name(name) && !base::is_own_exact_text(name)) inexact.push_back(i);
  }
  std::vector<std::string> shown(inexact.size());
  for (std::size_t k = 0; k < inexact.size(); ++k) shown[k] = base::lossy_utf8(entries[inexact[k]].name);
  std::size_t next_inexact = 0;
  const auto shown_name = [&](std::size_t i) -> std::string_view {
    if (next_inexact < inexact.size() && inexact[next_inexact] == i) return shown[next_inexact++];
    return entries[i].name;
  };
  w.key("names");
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
    w.key("exact_names");
    w.begin_object();
    for (const std::size_t i : inexact) w.field(std::to_string(i), base::exact_text(entries[i].name));
    w.end_object();
  }
}

// Where an extension stands in the table of those met so far; a folder has a handful,
// looked through directly before a hash table pays.
constexpr std::size_t kFewExtensions = 8;

template <class E, class A>
void ext_fields(const std::vector<E, A>& entries, Fields& out) {
  // Neighbours mostly share their extension: the table is asked only when it changes.
  std::vector<std::string_view> exts;
  std::vector<std::uint64_t> ext_ids;
  ext_ids.reserve(entries.size());
  std::unordered_map<std::string_view, std::uint64_t> ids;
  std::string_view last;
  std::uint64_t last_id = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view ext = entries[i].ext;
    if (i == 0 || ext != last) {
      last = ext;
      if (exts.size() <= kFewExtensions) {
        const auto known = std::ranges::find(exts, ext);
        last_id = static_cast<std::uint64_t>(known - exts.begin());
        if (known == exts.end()) {
          exts.push_back(ext);
          if (exts.size() > kFewExtensions) {
            for (std::size_t k = 0; k < exts.size(); ++k) ids.emplace(exts[k], k);
          }
        }
      } else {
        auto [it, fresh] = ids.try_emplace(ext, exts.size());
        if (fresh) exts.push_back(ext);
        last_id = it->second;
      }
    }
    ext_ids.push_back(last_id);
  }
  out.push_back({"exts", base::to_json(exts)});
  out.push_back(column("ext", entries.size(), [&](std::size_t i) { return ext_ids[i]; }));
}

template <class E, class A>
void size_fields(const std::vector<E, A>& entries, Fields& out) {
  out.push_back(column("size", entries.size(), [&](std::size_t i) { return entries[i].size; }));
}

template <class E, class A>
void mtime_fields(const std::vector<E, A>& entries, Fields& out) {
  const bool steps = std::ranges::all_of(entries, [](const E& e) { return e.mtime_ms <= kExactLimit; });
  if (!steps) {
    out.push_back({"mtime", numbers(entries.size(), [&](std::size_t i) { return entries[i].mtime_ms; })});
    return;
  }
  // Each step zigzagged to an unsigned value (0, -1, 1, -2, ... as 0, 1, 2, 3, ...),
  // so the packed column holds the signed steps.
  std::vector<std::uint64_t> zigzag;
  zigzag.reserve(entries.size());
  std::int64_t before = 0;
  for (const E& e : entries) {
    const auto now = static_cast<std::int64_t>(e.mtime_ms);
    const std::int64_t step = now - before;
    before = now;
    zigzag.push_back(step >= 0 ? static_cast<std::uint64_t>(step) * 2 : static_cast<std::uint64_t>(-step) * 2 - 1);
  }
  if (std::ranges::all_of(zigzag, [](std::uint64_t z) { return z < kPackLimit; })) {
    out.push_back(values_field("mtime_steps", zigzag));
  } else {
    out.push_back({"mtime_steps", numbers(zigzag.size(), [&](std::size_t i) {
                     const std::uint64_t z = zigzag[i];
                     return z % 2 == 0 ? static_cast<std::int64_t>(z / 2) : -static_cast<std::int64_t>((z - 1) / 2) - 1;
                   })});
  }
}

template <class E, class A>
void flag_fields(const std::vector<E, A>& entries, Fields& out) {
  out.push_back(column("flags", entries.size(), [&](std::size_t i) {
    const E& e = entries[i];
    return static_cast<std::uint64_t>((e.is_dir ? kColumnDir : 0) | (e.hidden ? kColumnHidden : 0));
  }));
}

// The fields after the names, in groups in the order they are written; each reads only
// the entries, so a large listing has them laid out apart while its names are written.
constexpr std::size_t kGroupCount = 4;
constexpr std::size_t kSharedColumns = 16384;

template <class E, class A>
void group_fields(std::size_t k, const std::vector<E, A>& entries, Fields& out) {
  switch (k) {
    case 0:
      ext_fields(entries, out);
      break;
    case 1:
      size_fields(entries, out);
      break;
    case 2:
      mtime_fields(entries, out);
      break;
    default:
      flag_fields(entries, out);
  }
}

// The columns of a Listing or a ListingView (E is its entry type).
template <class L>
void write_columns_of(base::JsonWriter& w, const L& l, const std::function<void(base::JsonWriter&)>& more = {}) {
  const auto& entries = l.entries;
  // Room for the names and the columns as they mostly come, so that the text is not
  // moved while it grows: pages left unwritten cost nothing.
  std::size_t need = w.text().size() + 256 + base::exact_text(l.path).size() * 2 + entries.size() * 40;
  for (const auto& e : entries) need += e.name.size() + 1;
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
  const auto lay_out = [&](std::size_t k) {
    if (k == 0) {
      write_names(w, entries);
    } else {
      group_fields(k - 1, entries, groups[k - 1]);
    }
  };
  if (entries.size() >= kSharedColumns) {
    base::Pieces(kGroupCount + 1).run(std::min(base::usable_cores(), kGroupCount + 1) - 1, lay_out);
  } else {
    for (std::size_t k = 0; k <= kGroupCount; ++k) lay_out(k);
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

void write_json(base::JsonWriter& w, const ListingReply& r) {
  std::visit(
      [&](const auto& l) {
        if (r.columns) {
          write_columns(w, l);
        } else {
          write_json(w, l);
        }
      },
      r.listing);
}

}  // namespace fs
