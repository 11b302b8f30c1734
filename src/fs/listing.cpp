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

// An entry's text without its name and extension, at most: the keys, both flags and two
// 20-digit numbers.
constexpr std::size_t kEntryFrame = 120;

char* put(char* at, std::string_view s) {
  std::memcpy(at, s.data(), s.size());
  return at + s.size();
}

char* put_number(char* at, std::uint64_t n) { return std::to_chars(at, at + 20, n).ptr; }

// The entry with a plain name and extension, written in place: the same text as the
// general form below.
void append_plain_entry(std::string& out, const Entry& e) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + kEntryFrame + e.name.size() + e.ext.size(), [&](char* p, std::size_t) {
    char* at = put(p + old, R"({"name":")");
    at = put(at, e.name);
    at = put(at, R"(","ext":")");
    at = put(at, e.ext);
    at = put(at, e.is_dir ? R"(","is_dir":true,"size":)" : R"(","is_dir":false,"size":)");
    at = put_number(at, e.size);
    at = put(at, R"(,"mtime_ms":)");
    at = put_number(at, e.mtime_ms);
    at = put(at, e.hidden ? R"(,"hidden":true})" : R"(,"hidden":false})");
    return static_cast<std::size_t>(at - p);
  });
}

// One entry's object, laid out directly: the same text the writer's field calls give,
// without the per-field bookkeeping that dominates a listing of many thousands.
void append_entry(std::string& out, const Entry& e) {
  if (is_plain_name(e.name) && is_plain_name(e.ext)) {
    append_plain_entry(out, e);
    return;
  }
  const bool plain = base::is_own_exact_text(e.name);
  out += R"({"name":)";
  base::JsonWriter::append_string(out, plain ? std::string_view(e.name) : std::string_view(base::lossy_utf8(e.name)));
  out += R"(,"ext":)";
  base::JsonWriter::append_string(out, e.ext);
  out += e.is_dir ? R"(,"is_dir":true,"size":)" : R"(,"is_dir":false,"size":)";
  append_number(out, e.size);
  out += R"(,"mtime_ms":)";
  append_number(out, e.mtime_ms);
  out += e.hidden ? R"(,"hidden":true)" : R"(,"hidden":false)";
  if (!plain) {
    out += R"(,"exact_name":)";
    base::JsonWriter::append_string(out, base::exact_text(e.name));
  }
  out += '}';
}

}  // namespace

void write_json(base::JsonWriter& w, const Entry& e) {
  std::string text;
  append_entry(text, e);
  w.raw(text);
}

void write_json(base::JsonWriter& w, const Listing& l) {
  // Listings can hold hundreds of thousands of entries: size the text once (pages that
  // stay unwritten cost nothing).
  std::size_t need = w.text().size() + 256 + base::exact_text(l.path).size() * 2;
  for (const Entry& e : l.entries) need += kEntryFrame + e.name.size() + e.ext.size();
  w.reserve(need);
  w.begin_object();
  w.field("path", base::exact_text(l.path));
  w.field("parent", l.parent ? std::optional<std::string>(base::exact_text(*l.parent)) : std::nullopt);
  w.key("entries");
  w.begin_array();
  for (const Entry& e : l.entries) w.raw_with([&](std::string& out) { append_entry(out, e); });
  w.end_array();
  w.field("walk_ms", l.walk_ms);
  w.field("free_bytes", l.free_bytes);
  w.field("total_bytes", l.total_bytes);
  w.end_object();
}

}  // namespace fs
