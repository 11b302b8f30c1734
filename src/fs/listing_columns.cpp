#include "fs/listing_columns.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "base/exact_text.hpp"
#include "base/utf8.hpp"

namespace fs {
namespace {

// Every integer up to this one is exact in a double, and so is every sum of steps
// that stays below it.
constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;

// Integers below this one travel packed; a reader's sums of base-32 digits stay exact.
constexpr std::uint64_t kPackLimit = std::uint64_t{1} << 53;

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

// A column of unsigned values, packed when every value is below kPackLimit, else as
// a JSON array of numbers.
template <class Values>
void write_values(base::JsonWriter& w, std::string_view key, const Values& values) {
  w.key(key);
  if (std::ranges::all_of(values, [](std::uint64_t v) { return v < kPackLimit; })) {
    std::string text;
    text.reserve(values.size() * 2);
    for (const std::uint64_t v : values) pack(text, v);
    w.value(text);
    return;
  }
  w.begin_array();
  for (const std::uint64_t v : values) w.value(v);
  w.end_array();
}

// A column of unsigned values by entry index. Where it repeats enough (at most one run
// of equal values per four entries) it is written as its runs instead,
// "<key>_runs": [value, repeats, value, repeats, ...]: a folder's flags are mostly
// all files, many sizes and extensions come in runs, and a reader fills its column
// from a few pairs instead of parsing a number per entry.
template <class Fn>
void write_column(base::JsonWriter& w, std::string_view key, std::size_t n, Fn value) {
  std::size_t runs = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (i == 0 || value(i) != value(i - 1)) ++runs;
  std::vector<std::uint64_t> out;
  if (n == 0 || runs * 4 > n) {
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(value(i));
    write_values(w, key, out);
    return;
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
  write_values(w, std::string(key) + "_runs", out);
}

// The columns of a Listing or a ListingView (E is its entry type).
template <class L>
void write_columns_of(base::JsonWriter& w, const L& l) {
  const auto& entries = l.entries;
  using E = typename std::remove_cvref_t<decltype(entries)>::value_type;
  w.reserve(w.text().size() + 256 + entries.size() * 40);
  w.begin_object();
  w.field("path", base::exact_text(l.path));
  w.field("parent", l.parent ? std::optional<std::string>(base::exact_text(*l.parent)) : std::nullopt);
  w.field("walk_ms", l.walk_ms);
  w.field("free_bytes", l.free_bytes);
  w.field("total_bytes", l.total_bytes);
  w.field("count", static_cast<std::uint64_t>(entries.size()));
  // A file name never holds a slash, so the names travel as one text joined by
  // slashes: one string to parse instead of one per entry. A listing that does hold
  // one (a remote store's odd key) sends them one by one.
  // A name that is not its own exact form is sent lossily among the names, and its
  // exact form in "exact_names", by the entry's index (the field is left out when no
  // name needs it).
  std::vector<std::size_t> inexact;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!base::is_own_exact_text(entries[i].name)) inexact.push_back(i);
  std::vector<std::string> shown(inexact.size());
  for (std::size_t k = 0; k < inexact.size(); ++k) shown[k] = base::lossy_utf8(entries[inexact[k]].name);
  std::size_t next_inexact = 0;
  const auto shown_name = [&](std::size_t i) -> std::string_view {
    if (next_inexact < inexact.size() && inexact[next_inexact] == i) return shown[next_inexact++];
    return entries[i].name;
  };
  const bool joined =
      std::ranges::none_of(entries, [](const E& e) { return e.name.find('/') != std::string_view::npos; });
  if (joined) {
    std::string all;
    std::size_t total = 0;
    for (const E& e : entries) total += e.name.size() + 1;
    all.reserve(total);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) all += '/';
      all += shown_name(i);
    }
    w.field("names", all);
  } else {
    w.key("names");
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
      auto [it, fresh] = ids.try_emplace(ext, exts.size());
      if (fresh) exts.push_back(ext);
      last = ext;
      last_id = it->second;
    }
    ext_ids.push_back(last_id);
  }
  w.field("exts", exts);
  write_column(w, "ext", entries.size(), [&](std::size_t i) { return ext_ids[i]; });

  write_column(w, "size", entries.size(), [&](std::size_t i) { return entries[i].size; });

  const bool steps = std::ranges::all_of(entries, [](const E& e) { return e.mtime_ms <= kExactLimit; });
  if (steps) {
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
      write_values(w, "mtime_steps", zigzag);
    } else {
      w.key("mtime_steps");
      w.begin_array();
      for (const std::uint64_t z : zigzag)
        w.value(z % 2 == 0 ? static_cast<std::int64_t>(z / 2) : -static_cast<std::int64_t>((z - 1) / 2) - 1);
      w.end_array();
    }
  } else {
    w.key("mtime");
    w.begin_array();
    for (const E& e : entries) w.value(e.mtime_ms);
    w.end_array();
  }

  write_column(w, "flags", entries.size(), [&](std::size_t i) {
    const E& e = entries[i];
    return static_cast<std::uint64_t>((e.is_dir ? kColumnDir : 0) | (e.hidden ? kColumnHidden : 0));
  });
  w.end_object();
}

}  // namespace

void write_columns(base::JsonWriter& w, const Listing& l) { write_columns_of(w, l); }

void write_columns(base::JsonWriter& w, const ListingView& l) { write_columns_of(w, l); }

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
