#include "fs/listing.hpp"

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

void write_json(base::JsonWriter& w, const Entry& e) {
  w.begin_object();
  const bool plain = base::is_own_exact_text(e.name);
  w.field("name", plain ? e.name : base::lossy_utf8(e.name));
  w.field("ext", e.ext);
  w.field("is_dir", e.is_dir);
  w.field("size", e.size);
  w.field("mtime_ms", e.mtime_ms);
  w.field("hidden", e.hidden);
  if (!plain) w.field("exact_name", base::exact_text(e.name));
  w.end_object();
}

void write_json(base::JsonWriter& w, const Listing& l) {
  // Listings can hold hundreds of thousands of entries: size the text once.
  w.reserve(w.text().size() + 128 + l.entries.size() * 96);
  w.begin_object();
  w.field("path", base::exact_text(l.path));
  w.field("parent", l.parent ? std::optional<std::string>(base::exact_text(*l.parent)) : std::nullopt);
  w.field("entries", l.entries);
  w.field("walk_ms", l.walk_ms);
  w.field("free_bytes", l.free_bytes);
  w.field("total_bytes", l.total_bytes);
  w.end_object();
}

}  // namespace fs
