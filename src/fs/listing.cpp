#include "fs/listing.hpp"

#include "base/unicode.hpp"

namespace fs {

std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return base::to_lower(name.substr(dot + 1));
}

void write_json(base::JsonWriter& w, const Entry& e) {
  w.begin_object();
  w.field("name", e.name);
  w.field("ext", e.ext);
  w.field("is_dir", e.is_dir);
  w.field("size", e.size);
  w.field("mtime_ms", e.mtime_ms);
  w.field("hidden", e.hidden);
  w.end_object();
}

void write_json(base::JsonWriter& w, const Listing& l) {
  // Listings can hold hundreds of thousands of entries: size the text once.
  w.reserve(w.text().size() + 128 + l.entries.size() * 96);
  w.begin_object();
  w.field("path", l.path);
  w.field("parent", l.parent);
  w.field("entries", l.entries);
  w.field("walk_ms", l.walk_ms);
  w.field("free_bytes", l.free_bytes);
  w.field("total_bytes", l.total_bytes);
  w.end_object();
}

}  // namespace fs
