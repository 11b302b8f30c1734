#include "fs/listing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/exact_text.hpp"
#include "base/huge_pages.hpp"
#include "base/pieces.hpp"
#include "base/runtime.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace fs {

std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // The extension is shown and matched, never addressed: its lossy text is enough.
  return base::to_lower(base::lossy_utf8(name.substr(dot + 1)));
}

namespace {

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Appends a piece of text at `p`, answering its end.
template <std::size_t N>
char* put(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}
char* put(char* p, std::string_view text) {
  if (!text.empty()) std::memcpy(p, text.data(), text.size());  // an empty view may hold no pointer
  return p + text.size();
}

std::size_t digits_of(std::uint64_t n) {
  std::size_t d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

// The object form walks kRowFields: each field's key text is laid out at compile time
// ("{\"" before the first key, ",\"" before the others), a flag's together with its value.
template <std::size_t I>
constexpr std::size_t kKeySize = 2 + kRowField<I>.key.size() + 2;

template <std::size_t I, std::size_t N = kKeySize<I>>
constexpr std::array<char, N> key_text(std::string_view value = {}) {
  std::array<char, N> out{};
  std::size_t at = 0;
  out[at++] = I == 0 ? '{' : ',';
  out[at++] = '"';
  for (const char c : kRowField<I>.key) out[at++] = c;
  out[at++] = '"';
  out[at++] = ':';
  for (const char c : value) out[at++] = c;
  return out;
}

template <std::size_t I>
constexpr auto kKey = key_text<I>();
template <std::size_t I>
constexpr auto kKeyTrue = key_text<I, kKeySize<I> + 4>("true");
template <std::size_t I>
constexpr auto kKeyFalse = key_text<I, kKeySize<I> + 5>("false");

template <std::size_t N>
char* put(char* p, const std::array<char, N>& text) {
  std::memcpy(p, text.data(), N);
  return p + N;
}

constexpr bool is_text(Wire w) { return w == Wire::name || w == Wire::text; }
constexpr bool is_number(Wire w) { return w == Wire::number || w == Wire::steps; }

// The row's texts (its name and extension), in bytes.
template <class E>
std::size_t texts_size(const E& e) {
  std::size_t n = 0;
  for_each_row_field([&](auto i) {
    if constexpr (is_text(kRowField<i>.wire)) n += std::string_view(kRowField<i>.of(e)).size();
  });
  return n;
}

// Every text is plain (is_plain_name): the row is written as its bytes, and without the
// exact form, as the name is its own.
template <class E>
bool is_plain_entry(const E& e) {
  bool plain = true;
  for_each_row_field([&](auto i) {
    if constexpr (is_text(kRowField<i>.wire)) plain = plain && is_plain_name(kRowField<i>.of(e));
  });
  return plain;
}

// A plain row's text at `p`, answering its end: the same text as the general form below.
template <class E>
char* put_plain_entry(char* p, const E& e) {
  for_each_row_field([&](auto i) {
    constexpr Wire wire = kRowField<i>.wire;
    if constexpr (is_text(wire)) {
      p = put(p, kKey<i>);
      *p++ = '"';
      p = put(p, std::string_view(kRowField<i>.of(e)));
      *p++ = '"';
    } else if constexpr (is_number(wire)) {
      p = put(p, kKey<i>);
      p = std::to_chars(p, p + 20, static_cast<std::uint64_t>(kRowField<i>.of(e))).ptr;
    } else if constexpr (wire == Wire::flag) {
      p = kRowField<i>.of(e) ? put(p, kKeyTrue<i>) : put(p, kKeyFalse<i>);
    }
  });
  *p++ = '}';
  return p;
}

// What put_plain_entry writes for the row.
template <class E>
std::size_t plain_entry_size(const E& e) {
  std::size_t n = 1;
  for_each_row_field([&](auto i) {
    constexpr Wire wire = kRowField<i>.wire;
    if constexpr (is_text(wire)) {
      n += kKey<i>.size() + 2 + std::string_view(kRowField<i>.of(e)).size();
    } else if constexpr (is_number(wire)) {
      n += kKey<i>.size() + digits_of(kRowField<i>.of(e));
    } else if constexpr (wire == Wire::flag) {
      n += kRowField<i>.of(e) ? kKeyTrue<i>.size() : kKeyFalse<i>.size();
    }
  });
  return n;
}

// What a plain row writes besides its texts, at most: every key, a text's quotes, a
// flag's value, 20 digits for a number.
constexpr std::size_t kEntryFrame = [] {
  std::size_t n = 1;
  for_each_row_field([&](auto i) {
    constexpr Wire wire = kRowField<i>.wire;
    if constexpr (is_text(wire)) n += kKeySize<i> + 2;
    if constexpr (is_number(wire)) n += kKeySize<i> + 20;
    if constexpr (wire == Wire::flag) n += kKeyFalse<i>.size();
  });
  return n;
}();

// The longest texts laid out on the stack; longer ones take the general way.
constexpr std::size_t kShortTexts = 256;

// One row's object, laid out directly: the same text the writer's field calls give,
// without the per-field bookkeeping that dominates a listing of many thousands. Most
// rows (plain ASCII texts of modest length) are put together in one buffer and
// appended at once.
template <class E>
void append_entry(std::string& out, const E& e) {
  if (texts_size(e) <= kShortTexts && is_plain_entry(e)) {
    char buf[kShortTexts + kEntryFrame];
    out.append(buf, static_cast<std::size_t>(put_plain_entry(buf, e) - buf));
    return;
  }
  for_each_row_field([&](auto i) {
    constexpr Wire wire = kRowField<i>.wire;
    const auto& key = kKey<i>;
    if constexpr (wire == Wire::name) {
      const std::string_view name = kRowField<i>.of(e);
      out.append(key.data(), key.size());
      base::JsonWriter::append_string(out,
                                      base::is_own_exact_text(name) ? name : std::string_view(base::lossy_utf8(name)));
    } else if constexpr (wire == Wire::exact) {
      const std::string_view name = kRowField<i>.of(e);
      if (!base::is_own_exact_text(name)) {
        out.append(key.data(), key.size());
        base::JsonWriter::append_string(out, base::exact_text(name));
      }
    } else if constexpr (wire == Wire::text) {
      out.append(key.data(), key.size());
      base::JsonWriter::append_string(out, kRowField<i>.of(e));
    } else if constexpr (is_number(wire)) {
      out.append(key.data(), key.size());
      append_number(out, kRowField<i>.of(e));
    } else {
      const std::string_view text = kRowField<i>.of(e) ? std::string_view(kKeyTrue<i>.data(), kKeyTrue<i>.size())
                                                       : std::string_view(kKeyFalse<i>.data(), kKeyFalse<i>.size());
      out += text;
    }
  });
  out += '}';
}

// Listings from this many entries on are laid out by several threads, slice by slice:
// each slice is measured, then every slice is written at its place in the text. On a
// single core the measuring pass only costs: the entries are written one after another.
constexpr std::size_t kSharedLayout = 4096;
constexpr std::size_t kSliceEntries = 4096;
constexpr std::size_t kMaxLayoutThreads = 8;

// A run of consecutive entries and what its text takes: its length (the commas between
// its entries included), where it starts in the array's text, and the text of its
// entries that are not plain, laid out ahead in the general form, by entry index.
struct Slice {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size = 0;
  std::size_t offset = 0;
  std::vector<std::pair<std::size_t, std::string>> general;
};

// The entries array of a large listing, the same text as one entry after the other.
template <class E, class A>
void write_entries_shared(base::JsonWriter& w, const std::vector<E, A>& entries) {
  const std::size_t n = entries.size();
  std::vector<Slice> slices((n + kSliceEntries - 1) / kSliceEntries);
  for (std::size_t k = 0; k < slices.size(); ++k) {
    slices[k].begin = k * kSliceEntries;
    slices[k].end = std::min(n, slices[k].begin + kSliceEntries);
  }
  const std::size_t helpers = std::min(base::usable_cores(), kMaxLayoutThreads) - 1;
  base::Pieces(slices.size()).run(helpers, [&](std::size_t k) {
    Slice& s = slices[k];
    s.size = s.end - s.begin - 1;
    for (std::size_t i = s.begin; i < s.end; ++i) {
      const E& e = entries[i];
      if (is_plain_entry(e)) {
        s.size += plain_entry_size(e);
      } else {
        std::string text;
        append_entry(text, e);
        s.size += text.size();
        s.general.emplace_back(i, std::move(text));
      }
    }
  });
  // "[" slice "," slice ... "]"
  std::size_t total = 1;
  for (Slice& s : slices) {
    s.offset = total;
    total += s.size + 1;
  }
  base::Pieces writing(slices.size());
  {
    std::string& out = w.raw_value();
    const std::size_t old = out.size();
    // The text's own room runs on to the string's capacity, which the estimate made ample
    // (a capacity too small for the text grows to hold it, at least).
    const std::size_t room = std::max(out.capacity(), old + total);
    out.resize_and_overwrite(old + total, [&](char* p, std::size_t) {
      char* text = p + old;
      base::prefer_huge_pages(text, total, p + room);
      text[0] = '[';
      for (const Slice& s : slices) text[s.offset + s.size] = ',';
      text[total - 1] = ']';
      // Only copies: nothing here throws.
      writing.run(helpers, [&](std::size_t k) {
        const Slice& s = slices[k];
        char* at = text + s.offset;
        auto general = s.general.begin();
        for (std::size_t i = s.begin; i < s.end; ++i) {
          if (i > s.begin) *at++ = ',';
          if (general != s.general.end() && general->first == i) {
            at = put(at, general->second);
            ++general;
          } else {
            at = put_plain_entry(at, entries[i]);
          }
        }
      });
      return old + total;
    });
  }
}

template <class L>
void write_listing(base::JsonWriter& w, const L& l) {
  // Listings can hold hundreds of thousands of entries: size the text once (pages that
  // stay unwritten cost nothing).
  std::size_t need = w.text().size() + 256 + base::exact_text(l.path).size() * 2;
  for (const auto& e : l.entries) need += kEntryFrame + texts_size(e);
  w.reserve(need);
  w.begin_object();
  w.field("path", base::exact_text(l.path));
  w.field("parent", l.parent ? std::optional<std::string>(base::exact_text(*l.parent)) : std::nullopt);
  w.key("entries");
  if (l.entries.size() >= kSharedLayout && base::usable_cores() > 1) {
    write_entries_shared(w, l.entries);
  } else {
    w.begin_array();
    for (const auto& e : l.entries) append_entry(w.raw_value(), e);
    w.end_array();
  }
  w.field("walk_ms", l.walk_ms);
  w.field("free_bytes", l.free_bytes);
  w.field("total_bytes", l.total_bytes);
  w.end_object();
}

}  // namespace

void write_json(base::JsonWriter& w, const Entry& e) { append_entry(w.raw_value(), e); }

void write_json(base::JsonWriter& w, const Listing& l) { write_listing(w, l); }

void write_json(base::JsonWriter& w, const ListingView& l) { write_listing(w, l); }

}  // namespace fs
