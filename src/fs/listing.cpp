#include "fs/listing.hpp"

#include <algorithm>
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

// The text of an entry whose name and extension are plain (is_plain_name), in pieces
// shared by its writer and its measure: the same text as the general form below.
constexpr std::string_view kNameKey = R"({"name":")";
constexpr std::string_view kExtKey = R"(","ext":")";
constexpr std::string_view kFolderSize = R"(","is_dir":true,"size":)";
constexpr std::string_view kFileSize = R"(","is_dir":false,"size":)";
constexpr std::string_view kMtimeKey = R"(,"mtime_ms":)";
constexpr std::string_view kHiddenEnd = R"(,"hidden":true})";
constexpr std::string_view kShownEnd = R"(,"hidden":false})";

template <class E>
char* put_plain_entry(char* p, const E& e) {
  p = put(p, kNameKey);
  p = put(p, std::string_view(e.name));
  p = put(p, kExtKey);
  p = put(p, std::string_view(e.ext));
  p = put(p, e.is_dir ? kFolderSize : kFileSize);
  p = std::to_chars(p, p + 20, e.size).ptr;
  p = put(p, kMtimeKey);
  p = std::to_chars(p, p + 20, e.mtime_ms).ptr;
  return put(p, e.hidden ? kHiddenEnd : kShownEnd);
}

template <class E>
std::size_t plain_entry_size(const E& e) {
  return kNameKey.size() + std::string_view(e.name).size() + kExtKey.size() + std::string_view(e.ext).size() +
         (e.is_dir ? kFolderSize : kFileSize).size() + digits_of(e.size) + kMtimeKey.size() + digits_of(e.mtime_ms) +
         (e.hidden ? kHiddenEnd : kShownEnd).size();
}

template <class E>
bool is_plain_entry(const E& e) {
  return is_plain_name(e.name) && is_plain_name(e.ext);
}

// The longest name and extension laid out on the stack; longer ones take the general way.
constexpr std::size_t kShortTexts = 256;

// One entry's object, laid out directly: the same text the writer's field calls give,
// without the per-field bookkeeping that dominates a listing of many thousands. Most
// entries (plain ASCII texts of modest length) are put together in one buffer and
// appended at once.
template <class E>
void append_entry(std::string& out, const E& e) {
  const std::string_view name = e.name;
  const std::string_view ext = e.ext;
  if (name.size() + ext.size() <= kShortTexts && is_plain_entry(e)) {
    char buf[kShortTexts + 160];
    out.append(buf, static_cast<std::size_t>(put_plain_entry(buf, e) - buf));
    return;
  }
  const bool plain = base::is_own_exact_text(name);
  out += R"({"name":)";
  base::JsonWriter::append_string(out, plain ? name : std::string_view(base::lossy_utf8(name)));
  out += R"(,"ext":)";
  base::JsonWriter::append_string(out, ext);
  out += e.is_dir ? R"(,"is_dir":true,"size":)" : R"(,"is_dir":false,"size":)";
  append_number(out, e.size);
  out += R"(,"mtime_ms":)";
  append_number(out, e.mtime_ms);
  out += e.hidden ? R"(,"hidden":true)" : R"(,"hidden":false)";
  if (!plain) {
    out += R"(,"exact_name":)";
    base::JsonWriter::append_string(out, base::exact_text(name));
  }
  out += '}';
}

// An entry's text without its name and extension, at most: the keys, both flags and two
// 20-digit numbers.
constexpr std::size_t kEntryFrame = 120;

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
  for (const auto& e : l.entries) need += kEntryFrame + e.name.size() + e.ext.size();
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
