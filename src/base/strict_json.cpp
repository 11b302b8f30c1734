/*
 * Parses JSON text into Value trees by driving nlohmann's SAX parser through CountingIterator,
 * which updates a shared Tracker so Builder can stamp each value and key with the position reached
 * when the parser reports it. Builder keeps a stack of open containers and adds each finished
 * value to its parent, to the root, or, when parse_array supplies a callback, passes each direct
 * element of the root array to that callback. Builder stops the parse at a duplicate key, excess
 * depth, binary value or callback error, and run turns that stored error, or the reader's message
 * plus position, into the result. The remaining functions convert decoded JSON to position-less
 * Values and back, and read typed scalars with range checks.
 */
#include "base/strict_json.hpp"

#include <iterator>
#include <unordered_set>

#include "base/utf8.hpp"

namespace base::strict_json {
namespace {

// Where the reader stands: the position after the last byte read, the one before it,
// and that byte (a number token is only known to be over once the byte after it is read).
struct Tracker {
  Position now;
  Position before_last;
  char last = 0;
};

// Hands the text to the SAX parser byte by byte and counts lines and columns.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, Tracker* t) : p_(p), t_(t) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    t_->before_last = t_->now;
    t_->last = *p_;
    if (*p_ == '\n') {
      ++t_->now.line;
      t_->now.column = 0;
    } else {
      ++t_->now.column;
    }
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // Only the pointer is compared, so the parse ends when the advancing iterator reaches the one
  // built at text's end.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  Tracker* t_ = nullptr;
};

// nlohmann's messages begin "[json.exception.parse_error.101] parse error at line 1,
// column 2: "; the position is ours to add. The token they quote may be malformed UTF-8.
std::string reader_message(std::string_view what) {
  if (what.starts_with('[')) {
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  if (what.starts_with("parse error")) {
    if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  return lossy_utf8(what);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Builder {
 public:
  Builder(Tracker& t, const std::function<Status(Value&&)>* each) : t_(t), each_(each) {}

  bool null() { return scalar(nullptr, t_.now); }
  bool boolean(bool b) { return scalar(b, t_.now); }
  // The parser reports a number only after reading the byte after it, so for "[12]" last is ']'
  // and number_end gives before_last, column 3, just after the '2'.
  bool number_integer(std::int64_t n) { return scalar(n, number_end()); }
  bool number_unsigned(std::uint64_t n) { return scalar(n, number_end()); }
  bool number_float(double d, const std::string&) { return scalar(d, number_end()); }
  bool string(std::string& s) { return scalar(std::move(s), t_.now); }
  bool binary(nlohmann::json::binary_t&) { return fault("binary values are not JSON", t_.now); }

  bool start_object(std::size_t) {
    // With a callback, an object at the root is refused before anything is stored.
    if (each_ != nullptr && open_.empty()) return fault("invalid type: map, expected a sequence", t_.now);
    return open(Value::Kind::object);
  }
  bool key(std::string& k) {
    Value& top = open_.back();
    auto& seen = seen_.back();
    bool repeated = false;
    // Fewer than kSetFrom keys are checked by a linear scan; at the seventeenth key the set is
    // filled with the sixteen already held and used from then on.
    if (seen.empty() && top.keys.size() < kSetFrom) {
      for (const std::string& existing : top.keys) repeated = repeated || existing == k;
    } else {
      if (seen.empty()) seen.insert(top.keys.begin(), top.keys.end());
      repeated = !seen.insert(k).second;
    }
    if (repeated) return fault("duplicate field `" + k + "`", t_.now, ErrorKind::exists);
    top.keys.push_back(std::move(k));
    top.key_ends.push_back(t_.now);
    return true;
  }
  bool end_object() { return close(); }

  bool start_array(std::size_t) { return open(Value::Kind::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // A fault of ours (duplicate key, depth) stops the parser without a parse error; a
    // parse error after it cannot happen, but the first complaint is the one to keep.
    if (error_.text.empty()) error_ = Error(located(reader_message(ex.what()), t_.now));
    return false;
  }

  [[nodiscard]] const Error& error() const { return error_; }
  [[nodiscard]] std::optional<Value>& root() { return root_; }

 private:
  static constexpr std::size_t kSetFrom = 16;

  Position number_end() const { return is_digit(t_.last) ? t_.now : t_.before_last; }

  bool fault(std::string message, const Position& at, ErrorKind kind = ErrorKind::other) {
    error_ = Error(located(std::move(message), at), kind);
    return false;
  }

  bool open(Value::Kind kind) {
    // Opening a container while 128 are open fails, so at most 128 levels nest.
    if (open_.size() >= kMaxDepth) return fault(std::string(kTooDeep), t_.now);
    Value v;
    v.kind = kind;
    open_.push_back(std::move(v));
    seen_.emplace_back();
    return true;
  }

  bool close() {
    Value v = std::move(open_.back());
    open_.pop_back();
    seen_.pop_back();
    // Set after the closing bracket has been read, so the end falls just past it.
    v.end = t_.now;
    return add(std::move(v));
  }

  bool scalar(nlohmann::json j, const Position& end) {
    Value v;
    // Integer, unsigned and floating values all reach the default case as numbers.
    switch (j.type()) {
      case nlohmann::json::value_t::null:
        v.kind = Value::Kind::null;
        break;
      case nlohmann::json::value_t::boolean:
        v.kind = Value::Kind::boolean;
        break;
      case nlohmann::json::value_t::string:
        v.kind = Value::Kind::string;
        break;
      default:
        v.kind = Value::Kind::number;
        break;
    }
    v.scalar = std::move(j);
    v.end = end;
    // With a callback, a scalar at the root fails with a message placed at the scalar's end.
    if (each_ != nullptr && open_.empty()) return fault(invalid_json_type(v.scalar, "a sequence"), end);
    return add(std::move(v));
  }

  bool add(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    // Direct elements of the root array go to the callback and are not stored, so the root array
    // closes with no items.
    if (each_ != nullptr && open_.size() == 1) {
      auto ok = (*each_)(std::move(v));
      if (!ok) {
        // The callback's error is kept as it is, with no position added.
        error_ = ok.error();
        return false;
      }
      return true;
    }
    open_.back().items.push_back(std::move(v));
    return true;
  }

  Tracker& t_;
  const std::function<Status(Value&&)>* each_;
  std::vector<Value> open_;                            // containers being read, outermost first
  std::vector<std::unordered_set<std::string>> seen_;  // their keys, once an object is large
  std::optional<Value> root_;
  Error error_;
};

Result<Value> run(std::string_view text, const std::function<Status(Value&&)>* each) {
  Tracker t;
  Builder b(t, each);
  const CountingIterator first(text.data(), &t);
  const CountingIterator last(text.data() + text.size(), &t);
  // Strict mode rejects anything but white space after the value; comments are not ignored.
  const bool ok = nlohmann::json::sax_parse(first, last, &b, nlohmann::json::input_format_t::json, true, false);
  if (!ok || !b.root()) {
    if (!b.error().text.empty()) return fail(b.error());
    // This message is used only when the parse fails or yields no root without either side
    // recording an error.
    return fail(located("the document holds no value", t.now));
  }
  return std::move(*b.root());
}

Result<Value> convert(const nlohmann::json& j, std::size_t depth) {
  // from_json starts at depth 0, so nested values are accepted down to depth 128 and anything
  // deeper fails.
  if (depth > kMaxDepth) return fail(std::string(kTooDeep));
  Value v;
  switch (j.type()) {
    case nlohmann::json::value_t::object:
      v.kind = Value::Kind::object;
      // nlohmann::json keeps object members in a std::map, so keys arrive sorted, not in any
      // source order, and never repeat.
      for (const auto& [k, item] : j.items()) {
        auto child = convert(item, depth + 1);
        if (!child) return child;
        v.keys.push_back(k);
        v.items.push_back(std::move(*child));
      }
      return v;
    case nlohmann::json::value_t::array:
      v.kind = Value::Kind::array;
      for (const auto& item : j) {
        auto child = convert(item, depth + 1);
        if (!child) return child;
        v.items.push_back(std::move(*child));
      }
      return v;
    case nlohmann::json::value_t::null:
      v.kind = Value::Kind::null;
      break;
    case nlohmann::json::value_t::boolean:
      v.kind = Value::Kind::boolean;
      break;
    case nlohmann::json::value_t::string:
      v.kind = Value::Kind::string;
      break;
    case nlohmann::json::value_t::binary:
      return fail("binary values are not JSON");
    default:
      v.kind = Value::Kind::number;
      break;
  }
  v.scalar = j;
  return v;
}

}  // namespace

std::string located(std::string message, const std::optional<Position>& at) {
  if (at) {
    message += " at line ";
    message += std::to_string(at->line);
    message += " column ";
    message += std::to_string(at->column);
  }
  return message;
}

// A linear scan that returns the first member whose key matches.
const Value* Value::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

std::string Value::describe() const {
  if (kind == Kind::array) return "sequence";
  if (kind == Kind::object) return "map";
  return describe_json(scalar);
}

Result<Value> Value::from_json(const nlohmann::json& j) { return convert(j, 0); }

std::string invalid_type(const Value& v, std::string_view expected) {
  return located("invalid type: " + v.describe() + ", expected " + std::string(expected), v.end);
}

std::string invalid_value(const Value& v, std::string_view expected) {
  return located("invalid value: " + v.describe() + ", expected " + std::string(expected), v.end);
}

nlohmann::json to_json(const Value& v) {
  switch (v.kind) {
    case Value::Kind::object: {
      nlohmann::json o = nlohmann::json::object();
      // Members are written through a plain json object, so the output is ordered by key.
      for (std::size_t i = 0; i < v.keys.size(); ++i) o[v.keys[i]] = to_json(v.items[i]);
      return o;
    }
    case Value::Kind::array: {
      nlohmann::json a = nlohmann::json::array();
      for (const Value& item : v.items) a.push_back(to_json(item));
      return a;
    }
    default:
      return v.scalar;
  }
}

Result<Value> parse(std::string_view text) { return run(text, nullptr); }

Status parse_array(std::string_view text, const std::function<Status(Value&&)>& each) {
  // The root returned here is only checked for failure; the elements have already gone to each.
  auto root = run(text, &each);
  if (!root) return fail(root.error());
  return {};
}

Result<std::string> Read<std::string>::from(const Value& v) {
  if (v.kind != Value::Kind::string) return fail(invalid_type(v, "a string"));
  return v.scalar.get<std::string>();
}

Result<bool> Read<bool>::from(const Value& v) {
  if (v.kind != Value::Kind::boolean) return fail(invalid_type(v, "a boolean"));
  return v.scalar.get<bool>();
}

Result<double> Read<double>::from(const Value& v) {
  if (v.kind != Value::Kind::number) return fail(invalid_type(v, "f64"));
  // Any number kind passes, so integers are returned converted to double.
  return v.scalar.get<double>();
}

Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
  // nlohmann stores non-negative integers as unsigned, so 70000 read as u16 exceeds max and is an
  // invalid value.
  if (v.scalar.is_number_unsigned()) {
    const auto n = v.scalar.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(v, name));
    return n;
  }
  // Tested after the unsigned case because is_number_integer also holds for unsigned values; only
  // negatives reach it, e.g. -1 is an invalid value, while 1.5 or a string is an invalid type.
  if (v.scalar.is_number_integer()) return fail(invalid_value(v, name));  // negative
  return fail(invalid_type(v, name));
}

Result<std::int64_t> read_signed(const Value& v, std::string_view name) {
  if (v.scalar.is_number_unsigned()) {
    const auto n = v.scalar.get<std::uint64_t>();
    // 9223372036854775808 arrives as unsigned and exceeds the int64 maximum, so it is an invalid
    // value rather than wrapping negative.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(invalid_value(v, name));
    }
    return static_cast<std::int64_t>(n);
  }
  if (v.scalar.is_number_integer()) return v.scalar.get<std::int64_t>();
  return fail(invalid_type(v, name));
}

}  // namespace base::strict_json
