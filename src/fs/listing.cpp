#include "fs/listing.hpp"

#include <charconv>
#include <cstring>

#include "base/exact_text.hpp"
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

// True when every byte is printable ASCII other than a quote or a backslash: the text is
// its own exact form and goes into JSON as it is. Eight bytes at a time.
bool plain_ascii(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  // Some byte below n (n at most 0x80), for words without high bits.
  const auto any_below = [](std::uint64_t v, std::uint64_t n) { return ((v - kOnes * n) & ~v & kHighs) != 0; };
  const auto any_equal = [&](std::uint64_t v, unsigned char c) { return any_below(v ^ (kOnes * c), 1); };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & kHighs) != 0 || any_below(w, 0x20) || any_equal(w, '"') || any_equal(w, '\\')) return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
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
  if (name.size() + ext.size() <= kShortTexts && plain_ascii(name) && plain_ascii(ext)) {
    char buf[kShortTexts + 160];
    char* p = put(buf, R"({"name":")");
    p = put(p, name);
    p = put(p, R"(","ext":")");
    p = put(p, ext);
    p = e.is_dir ? put(p, R"(","is_dir":true,"size":)") : put(p, R"(","is_dir":false,"size":)");
    p = std::to_chars(p, p + 24, e.size).ptr;
    p = put(p, R"(,"mtime_ms":)");
    p = std::to_chars(p, p + 24, e.mtime_ms).ptr;
    p = e.hidden ? put(p, R"(,"hidden":true})") : put(p, R"(,"hidden":false})");
    out.append(buf, static_cast<std::size_t>(p - buf));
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
  w.begin_array();
  for (const auto& e : l.entries) append_entry(w.raw_value(), e);
  w.end_array();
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
