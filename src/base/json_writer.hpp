#pragma once
// A streaming JSON writer: records are written field by field in declaration order
// straight into one text, without building a tree. Strings that are not UTF-8 are
// written lossily (file names meant to be addressed go in their exact form instead).
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Unsigned 128-bit integers (elapsed-time fields), written as plain JSON numbers.
__extension__ using u128 = unsigned __int128;

class JsonWriter {
 public:
  JsonWriter() { out_.reserve(256); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);

  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(bool b);
  void value(std::uint64_t n);
  void value(std::int64_t n);
  void value(u128 n);
  void value(double d);
  void null();
  // Raw bytes as an array of numbers.
  void bytes(std::span<const std::uint8_t> data);
  // Text that is already valid JSON.
  void raw(std::string_view json);
  // One value that `append(out)` lays out itself as valid JSON text at the end of the
  // writer's text: for encoders of many records of one shape, without a copy per record.
  template <class Append>
  void raw_with(Append&& append) {
    separate();
    append(out_);
  }

  // `s` as a JSON string, quotes included, appended to `out`: what value(s) writes.
  // For encoders that lay out many records of one shape themselves.
  static void append_string(std::string& out, std::string_view s);

  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

  template <class T>
  void field(std::string_view k, const T& v);

 private:
  void separate();
  void open(char c);
  void close(char c);

  std::string out_;
  std::string first_;  // per open container: 1 while nothing is written in it yet
  bool after_key_ = false;
};

// write_json overloads: found by argument-dependent lookup for records of every module.
inline void write_json(JsonWriter& w, std::string_view s) { w.value(s); }
inline void write_json(JsonWriter& w, const std::string& s) { w.value(s); }
inline void write_json(JsonWriter& w, const char* s) { w.value(s); }
inline void write_json(JsonWriter& w, bool b) { w.value(b); }
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) void write_json(JsonWriter& w, T n) { w.value(static_cast<std::uint64_t>(n)); }
template <std::signed_integral T>
void write_json(JsonWriter& w, T n) {
  w.value(static_cast<std::int64_t>(n));
}
inline void write_json(JsonWriter& w, u128 n) { w.value(n); }
inline void write_json(JsonWriter& w, double d) { w.value(d); }
inline void write_json(JsonWriter& w, std::nullopt_t) { w.null(); }
inline void write_json(JsonWriter& w, const std::vector<std::uint8_t>& bytes) { w.bytes(bytes); }

template <class T>
void write_json(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    write_json(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
}

template <class T>
void write_json(JsonWriter& w, const std::map<std::string, T>& items) {
  w.begin_object();
  for (const auto& [k, v] : items) w.field(k, v);
  w.end_object();
}

template <class T>
void JsonWriter::field(std::string_view k, const T& v) {
  key(k);
  write_json(*this, v);
}

// The JSON text of one value.
template <class T>
[[nodiscard]] std::string to_json(const T& v) {
  JsonWriter w;
  write_json(w, v);
  return w.take();
}

}  // namespace base
