/*
 * Turns Items into JSON in three forms, all driven by each_field's single list of seventeen
 * fields. write_json emits them in record order through JsonWriter. items_pretty_json builds the
 * indented rescue-file form, and is_items_pretty_json checks text against it. item_sorted_json
 * emits the same fields with keys in alphabetical order. The file also maps ItemState to and from
 * its lowercase name.
 */
#include "rescue/item.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <type_traits>
#include <utility>

namespace rescue {

namespace {

// state_name indexes this array by the enum's numeric value, so the order here must match
// ItemState's declaration order.
constexpr std::array<std::string_view, 5> kStateNames = {"pending", "queued", "verified", "failed", "deleted"};

// Walks the fields in record order, calling `f(key, value)` for each.
template <class F>
void each_field(const Item& i, F&& f) {
  f("media_key", i.media_key);
  f("label", i.label);
  f("size_text", i.size_text);
  f("size_bytes", i.size_bytes);
  f("taken_ms", i.taken_ms);
  f("taken_has_time", i.taken_has_time);
  f("state", i.state);
  f("local_path", i.local_path);
  f("downloaded_bytes", i.downloaded_bytes);
  f("verdict", i.verdict);
  f("detail", i.detail);
  f("approved", i.approved);
  f("dest_dir", i.dest_dir);
  f("delete_after", i.delete_after);
  f("attempts", i.attempts);
  f("file_error", i.file_error);
  f("seq", i.seq);
}

void write_value(base::JsonWriter& w, const std::optional<ItemState>& s) {
  if (s) {
    w.value(state_name(*s));
  } else {
    w.null();
  }
}
// Every field except the optional state goes to a write_json overload for its type.
template <class T>
void write_value(base::JsonWriter& w, const T& v) {
  write_json(w, v);
}

// One value's compact JSON text.
template <class T>
std::string value_text(const T& v) {
  base::JsonWriter w;
  write_value(w, v);
  return w.take();
}

// One value's compact JSON text appended to `out`, as value_text writes it.
void append_value(std::string& out, const std::string& v) { base::JsonWriter::append_string(out, v); }
// bool also counts as unsigned, but this non-template exact match wins over the unsigned template,
// so it prints true/false rather than 1/0.
void append_value(std::string& out, bool v) { out += v ? "true" : "false"; }
void append_value(std::string& out, const std::optional<ItemState>& s);
template <class T>
requires std::is_unsigned_v<T>
void append_value(std::string& out, T v) {
  // 24 bytes covers the 20 digits of the largest 64-bit unsigned value.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

}  // namespace

std::string_view state_name(ItemState s) { return kStateNames[static_cast<std::size_t>(s)]; }

// The match is exact and case-sensitive. An unknown name gives nullopt.
std::optional<ItemState> state_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name) return static_cast<ItemState>(i);
  }
  return std::nullopt;
}

void write_json(base::JsonWriter& w, const Item& item) {
  w.begin_object();
  each_field(item, [&](std::string_view key, const auto& v) {
    w.key(key);
    write_value(w, v);
  });
  w.end_object();
}

namespace {

void append_value(std::string& out, const std::optional<ItemState>& s) {
  if (!s) {
    out += "null";
    return;
  }
  out += '"';
  out += state_name(*s);  // plain ASCII names
  out += '"';
}

// The rescue file's form, piece by piece: `sink` takes each piece in order.
template <class Sink>
void write_pretty(const std::vector<Item>& items, Sink&& sink) {
  // An empty list is written as "[]" with no newline inside.
  if (items.empty()) {
    sink(std::string_view("[]"));
    return;
  }
  std::string piece;
  // A single item comes out as "[\n  {\n    \"media_key\": ...,\n    ...\n    \"seq\": 3\n  }\n]".
  // Items are separated by ",\n", and there is no trailing newline.
  sink(std::string_view("[\n"));
  bool first_item = true;
  for (const auto& item : items) {
    piece.clear();
    if (!first_item) piece += ",\n";
    first_item = false;
    piece += "  {\n";
    bool first_field = true;
    each_field(item, [&](std::string_view key, const auto& v) {
      if (!first_field) piece += ",\n";
      first_field = false;
      piece += "    \"";
      piece += key;  // keys are plain ASCII
      piece += "\": ";
      append_value(piece, v);
    });
    piece += "\n  }";
    sink(std::string_view(piece));
  }
  sink(std::string_view("\n]"));
}

}  // namespace

std::string items_pretty_json(const std::vector<Item>& items) {
  std::string out;
  // 480 bytes per item is only a capacity guess and does not affect the output.
  out.reserve(items.size() * 480);
  write_pretty(items, [&](std::string_view piece) { out += piece; });
  return out;
}

// Compares the text against the pieces as write_pretty produces them, without building the whole
// string. After the first mismatch, later pieces are ignored. Leftover text, such as a trailing
// newline, also gives false.
bool is_items_pretty_json(const std::vector<Item>& items, std::string_view text) {
  bool same = true;
  write_pretty(items, [&](std::string_view piece) {
    if (!same) return;
    same = text.starts_with(piece);
    text.remove_prefix(same ? piece.size() : 0);
  });
  return same && text.empty();
}

std::string item_sorted_json(const Item& item) {
  std::vector<std::pair<std::string_view, std::string>> fields;
  fields.reserve(17);
  each_field(item, [&](std::string_view key, const auto& v) { fields.emplace_back(key, value_text(v)); });
  // Pairs compare by key first. The keys are unique, so the value text never decides the order,
  // and "approved" comes out first.
  std::sort(fields.begin(), fields.end());
  base::JsonWriter w;
  w.begin_object();
  for (const auto& [key, text] : fields) {
    w.key(key);
    // raw inserts the value text exactly as value_text already encoded it.
    w.raw(text);
  }
  w.end_object();
  return w.take();
}

}  // namespace rescue
