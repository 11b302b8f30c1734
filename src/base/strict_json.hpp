#pragma once
// A strict JSON reader for the program's own files and for records that arrive from
// outside. The text is parsed through nlohmann-json's SAX interface over an input that
// counts lines and columns, so that every complaint ends " at line L column C" (line from
// 1, column = bytes read on that line). A key given twice in an object is an error;
// nesting deeper than 128 levels is refused.
//
// Records are read from a `Value` by a list of `Field`s (key, required or defaulted,
// member): the object form takes keys in any order and skips unknown ones; the array
// form takes the values in field order. The same list writes the record back, keys in
// declaration order. A `Value` made from an already decoded JSON object (a command
// argument) carries no positions, and its messages carry none either.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_mismatch.hpp"
#include "base/result.hpp"

namespace base::strict_json {

inline constexpr std::size_t kMaxDepth = 128;
// The complaint about a document nested deeper than kMaxDepth, at its start.
inline constexpr std::string_view kTooDeep = "recursion limit exceeded";
[[nodiscard]] inline bool is_too_deep(std::string_view error) { return error.starts_with(kTooDeep); }

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// "<message> at line L column C" when the position is known, else the message alone.
[[nodiscard]] std::string located(std::string message, const std::optional<Position>& at);

// One JSON value with where it ends in the text.
struct Value {
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  nlohmann::json scalar;           // null, boolean, number or string; null for containers
  std::vector<Value> items;        // array elements, or the values of an object's members
  std::vector<std::string> keys;   // an object's keys in document order, each once
  std::vector<Position> key_ends;  // where each key ends (values read from text only)
  std::optional<Position> end;     // where the value ends (values read from text only)

  [[nodiscard]] bool is_object() const { return kind == Kind::object; }
  [[nodiscard]] bool is_array() const { return kind == Kind::array; }
  [[nodiscard]] bool is_null() const { return kind == Kind::null; }
  // The member's value, or nullptr.
  [[nodiscard]] const Value* find(std::string_view key) const;
  // "map", "sequence", or the scalar as describe_json words it.
  [[nodiscard]] std::string describe() const;

  // A value without positions, from a decoded JSON value (a command's argument).
  [[nodiscard]] static Result<Value> from_json(const nlohmann::json& j);
};

// "invalid type: <value>, expected <what>" / "invalid value: …", located at the value.
[[nodiscard]] std::string invalid_type(const Value& v, std::string_view expected);
[[nodiscard]] std::string invalid_value(const Value& v, std::string_view expected);

// The value as a plain JSON value: objects keep every member. A parsed value is at most
// kMaxDepth deep, so neither this nor writing the result out recurses without bound.
[[nodiscard]] nlohmann::json to_json(const Value& v);

// The whole text as exactly one value, with nothing but white space after it. A key an
// object gives twice fails with kind exists ("duplicate field `<key>` at line ...").
[[nodiscard]] Result<Value> parse(std::string_view text);

// The whole text as one array; each element is handed to `each` as soon as it is
// complete, so memory holds one element at a time. An error of `each` ends the parse
// and is the answer. Anything but an array is "invalid type: …, expected a sequence".
[[nodiscard]] Status parse_array(std::string_view text, const std::function<Status(Value&&)>& each);

// ---- values of record fields ------------------------------------------------------

template <class T>
struct Read;

template <>
struct Read<std::string> {
  static Result<std::string> from(const Value& v);
};
template <>
struct Read<bool> {
  static Result<bool> from(const Value& v);
};
template <>
struct Read<double> {
  static Result<double> from(const Value& v);
};

// Unsigned integers: negatives and values above the type's range are invalid values
// ("expected u16"); anything that is not an integer is an invalid type.
[[nodiscard]] Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name);
[[nodiscard]] Result<std::int64_t> read_signed(const Value& v, std::string_view name);

template <>
struct Read<std::uint16_t> {
  static Result<std::uint16_t> from(const Value& v) {
    auto n = read_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!n) return fail(n.error());
    return static_cast<std::uint16_t>(*n);
  }
};
template <>
struct Read<std::uint32_t> {
  static Result<std::uint32_t> from(const Value& v) {
    auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return fail(n.error());
    return static_cast<std::uint32_t>(*n);
  }
};
template <>
struct Read<std::uint64_t> {
  static Result<std::uint64_t> from(const Value& v) {
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
  }
};
template <>
struct Read<std::int64_t> {
  static Result<std::int64_t> from(const Value& v) { return read_signed(v, "i64"); }
};

// null is "none"; anything else reads as T.
template <class T>
struct Read<std::optional<T>> {
  static Result<std::optional<T>> from(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = Read<T>::from(v);
    if (!inner) return fail(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct Read<std::vector<T>> {
  static Result<std::vector<T>> from(const Value& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) {
      auto one = Read<T>::from(item);
      if (!one) return fail(one.error());
      out.push_back(std::move(*one));
    }
    return out;
  }
};

// The JSON form written back for a field's value.
template <class T>
nlohmann::ordered_json to_ordered(const T& v) {
  return nlohmann::ordered_json(v);
}
template <class T>
nlohmann::ordered_json to_ordered(const std::optional<T>& v) {
  return v ? to_ordered(*v) : nlohmann::ordered_json(nullptr);
}

// ---- records ------------------------------------------------------------------------

enum class Need : std::uint8_t { defaulted, required };

template <class R>
struct Field {
  std::string_view key;
  Need need = Need::defaulted;
  Status (*read)(const Value&, R&) = nullptr;
  nlohmann::ordered_json (*write)(const R&) = nullptr;
};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using record = C;
  using type = T;
};
}  // namespace detail

// One field bound to a data member: field<&Connection::port>("port").
template <auto Member>
constexpr Field<typename detail::MemberOf<decltype(Member)>::record> field(std::string_view key,
                                                                           Need need = Need::defaulted) {
  using R = typename detail::MemberOf<decltype(Member)>::record;
  using T = typename detail::MemberOf<decltype(Member)>::type;
  return Field<R>{
      key,
      need,
      [](const Value& v, R& r) -> Status {
        auto x = Read<T>::from(v);
        if (!x) return fail(x.error());
        r.*Member = std::move(*x);
        return {};
      },
      [](const R& r) { return to_ordered(r.*Member); },
  };
}

// Reads one record named `name` (as in "struct Connection") from an object or an array
// of values in field order; fields not given keep the default-constructed record's value.
template <class R>
Result<R> read_record(const Value& v, std::span<const Field<R>> fields, std::string_view name) {
  R r{};
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < v.keys.size(); ++m) {
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].key != v.keys[m]) continue;
        if (auto ok = fields[f].read(v.items[m], r); !ok) return fail(ok.error());
        seen[f] = true;
        break;
      }
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].need == Need::required && !seen[f]) {
        return fail(located("missing field `" + std::string(fields[f].key) + "`", v.end));
      }
    }
    return r;
  }
  if (v.is_array()) {
    const std::string expected = "struct " + std::string(name) + " with " + std::to_string(fields.size()) + " elements";
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f < v.items.size()) {
        if (auto ok = fields[f].read(v.items[f], r); !ok) return fail(ok.error());
      } else if (fields[f].need == Need::required) {
        return fail(located("invalid length " + std::to_string(v.items.size()) + ", expected " + expected, v.end));
      }
    }
    if (v.items.size() > fields.size()) {
      // Read from text, the record ends where its fields end; a decoded value is simply too long.
      if (v.end) return fail(located("trailing characters", v.items[fields.size()].end));
      return fail("invalid length " + std::to_string(v.items.size()) + ", expected fewer elements in array");
    }
    return r;
  }
  return fail(invalid_type(v, "struct " + std::string(name)));
}

// The record as an object with the fields' keys in declaration order.
template <class R>
nlohmann::ordered_json write_record(const R& r, std::span<const Field<R>> fields) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  for (const Field<R>& f : fields) o[std::string(f.key)] = f.write(r);
  return o;
}

// A document that is an array of records.
template <class R>
Result<std::vector<R>> read_records(std::string_view text, std::span<const Field<R>> fields, std::string_view name) {
  std::vector<R> out;
  auto ok = parse_array(text, [&](Value&& v) -> Status {
    auto r = read_record<R>(v, fields, name);
    if (!r) return fail(r.error());
    out.push_back(std::move(*r));
    return {};
  });
  if (!ok) return fail(ok.error());
  return out;
}

// Records as an array, pretty-printed with two blanks per level and no final newline;
// "[]" when empty. Text is written as UTF-8, not escaped.
template <class R>
std::string write_records_pretty(std::span<const R> records, std::span<const Field<R>> fields) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const R& r : records) a.push_back(write_record(r, fields));
  return a.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace base::strict_json
