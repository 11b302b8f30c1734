#include "fs/listing_columns.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/exact_text.hpp"
#include "base/pieces.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"

namespace fs {
namespace {

// Every integer up to this one is exact in a double, and so is every sum of steps
// that stays below it.
constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;

// Numbers are laid out per block straight into their text: a column holds one per entry,
// and a block's room is at most its count times the longest number and a comma.
constexpr std::size_t kNumberBlock = 1024;
constexpr std::size_t kNumberRoom = 21;

// One field of the form, laid out apart from the others: its key and its value's text.
struct Field {
  std::string key;
  std::string value;
};
using Fields = std::vector<Field>;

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
  if (n == 0 || runs * 4 > n) return {std::string(key), numbers(n, value)};
  std::vector<std::uint64_t> pairs;
  pairs.reserve(runs * 2);
  for (std::size_t i = 0; i < n;) {
    const std::uint64_t v = value(i);
    std::size_t end = i + 1;
    while (end < n && value(end) == v) ++end;
    pairs.push_back(v);
    pairs.push_back(static_cast<std::uint64_t>(end - i));
    i = end;
  }
  return {std::string(key) + "_runs", numbers(pairs.size(), [&](std::size_t i) { return pairs[i]; })};
}

// A file name never holds a slash, so the names travel as one text joined by slashes:
// one string to parse instead of one per entry. A listing that does hold one (a remote
// store's odd key) sends them one by one. A name that is not its own exact form is sent
// lossily among the names, and its exact form in "exact_names", by the entry's index
// (the field is left out when no name needs it).
void write_names(base::JsonWriter& w, const std::vector<Entry>& entries) {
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
    w.raw_with([&](std::string& text) {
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
    });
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

void ext_fields(const std::vector<Entry>& entries, Fields& out) {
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

void size_fields(const std::vector<Entry>& entries, Fields& out) {
  out.push_back(column("size", entries.size(), [&](std::size_t i) { return entries[i].size; }));
}

void mtime_fields(const std::vector<Entry>& entries, Fields& out) {
  const bool steps = std::ranges::all_of(entries, [](const Entry& e) { return e.mtime_ms <= kExactLimit; });
  if (steps) {
    out.push_back({"mtime_steps", numbers(entries.size(), [&](std::size_t i) {
                     const auto before = i == 0 ? std::int64_t{0} : static_cast<std::int64_t>(entries[i - 1].mtime_ms);
                     return static_cast<std::int64_t>(entries[i].mtime_ms) - before;
                   })});
  } else {
    out.push_back({"mtime", numbers(entries.size(), [&](std::size_t i) { return entries[i].mtime_ms; })});
  }
}

void flag_fields(const std::vector<Entry>& entries, Fields& out) {
  out.push_back(column("flags", entries.size(), [&](std::size_t i) {
    const Entry& e = entries[i];
    return static_cast<std::uint64_t>((e.is_dir ? kColumnDir : 0) | (e.hidden ? kColumnHidden : 0));
  }));
}

// The fields after the names, in groups in the order they are written; each reads only
// the entries, so a large listing has them laid out apart while its names are written.
constexpr void (*kGroups[])(const std::vector<Entry>&, Fields&) = {ext_fields, size_fields, mtime_fields, flag_fields};
constexpr std::size_t kGroupCount = std::size(kGroups);
constexpr std::size_t kSharedColumns = 16384;

}  // namespace

void write_columns(base::JsonWriter& w, const Listing& l) {
  const auto& entries = l.entries;
  // Room for the names and the columns as they mostly come, so that the text is not
  // moved while it grows: pages left unwritten cost nothing.
  std::size_t need = w.text().size() + 256 + base::exact_text(l.path).size() * 2 + entries.size() * 64;
  for (const Entry& e : entries) need += e.name.size() + 1;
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
      kGroups[k - 1](entries, groups[k - 1]);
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
  w.end_object();
}

void write_json(base::JsonWriter& w, const ListingReply& r) {
  if (r.columns) {
    write_columns(w, r.listing);
  } else {
    write_json(w, r.listing);
  }
}

}  // namespace fs
