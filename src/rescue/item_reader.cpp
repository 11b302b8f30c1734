#include "rescue/item_reader.hpp"

#include <bitset>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"

namespace rescue {
namespace {

using Json = nlohmann::json;

// A character iterator that remembers how far the parser has read, so that a fault found
// in a value can be placed at a line and column.
struct TrackedIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  TrackedIter& operator++() {
    ++p;
    if (p > *furthest) *furthest = p;
    return *this;
  }
  TrackedIter operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackedIter& o) const { return p == o.p; }
  bool operator!=(const TrackedIter& o) const { return p != o.p; }
};

enum class Field : std::uint8_t {
  media_key, label, size_text, size_bytes, taken_ms, taken_has_time, state, local_path, downloaded_bytes,
  verdict, detail, approved, dest_dir, delete_after, attempts, file_error, seq, unknown
};

constexpr std::string_view kFieldNames[] = {
    "media_key", "label", "size_text", "size_bytes", "taken_ms", "taken_has_time", "state", "local_path",
    "downloaded_bytes", "verdict", "detail", "approved", "dest_dir", "delete_after", "attempts", "file_error", "seq"};

Field field_of(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kFieldNames); ++i) {
    if (kFieldNames[i] == key) return static_cast<Field>(i);
  }
  return Field::unknown;
}

enum class Want { text, boolean, u64, u32, state };

std::string_view expected_text(Want w) {
  switch (w) {
    case Want::text: return "a string";
    case Want::boolean: return "a boolean";
    case Want::u64: return "u64";
    case Want::u32: return "u32";
    case Want::state: return "enum ItemState";
  }
  return "";
}

Want want_of(Field f) {
  switch (f) {
    case Field::size_bytes:
    case Field::taken_ms:
    case Field::downloaded_bytes: return Want::u64;
    case Field::attempts:
    case Field::seq: return Want::u32;
    case Field::taken_has_time:
    case Field::approved:
    case Field::delete_after: return Want::boolean;
    case Field::state: return Want::state;
    default: return Want::text;
  }
}

// serde-style description of an unexpected value.
std::string json_quoted(std::string_view s) { return Json(std::string(s)).dump(); }

class ItemsHandler : public nlohmann::json_sax<Json> {
 public:
  ItemsHandler(bool inventory, const char* begin, const char** furthest)
      : inventory_(inventory), begin_(begin), furthest_(furthest) {}

  std::vector<Item> items;
  std::string error;

  bool null() override { return scalar("null", {}); }
  bool boolean(bool b) override { return scalar(std::string("boolean `") + (b ? "true" : "false") + "`", Value{.b = b, .kind = 'b'}); }
  bool number_integer(number_integer_t n) override {
    if (n >= 0) return number_unsigned(static_cast<std::uint64_t>(n));
    return scalar("integer `" + std::to_string(n) + "`", Value{.i = n, .kind = 'i'});
  }
  bool number_unsigned(number_unsigned_t n) override {
    return scalar("integer `" + std::to_string(n) + "`", Value{.u = n, .kind = 'u'});
  }
  bool number_float(number_float_t, const string_t& s) override { return scalar("floating point `" + s + "`", {}); }
  bool string(string_t& s) override { return scalar("string " + json_quoted(s), Value{.s = &s, .kind = 's'}); }
  bool binary(binary_t&) override { return fail("invalid type: byte array"); }

  bool start_object(std::size_t) override {
    if (too_deep()) return fail(std::string(base::strict_json::kTooDeep));
    if (skip_depth_ > 0) return ++skip_depth_, true;
    switch (level()) {
      case Level::root:
        if (!inventory_) return fail("invalid type: map, expected a sequence");
        stack_.push_back(Level::inventory);
        return true;
      case Level::array:
        stack_.push_back(Level::item);
        items.emplace_back();
        seen_.reset();
        other_keys_.clear();
        return true;
      case Level::inventory:
        return start_member_container("map");
      case Level::item:
        return mismatch("map");
    }
    return true;
  }
  bool end_object() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    if (level() == Level::item && !seen_.test(static_cast<std::size_t>(Field::media_key))) {
      return fail("missing field `media_key`");
    }
    if (level() == Level::inventory && !items_seen_) return fail("missing field `items`");
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return fail(std::string(base::strict_json::kTooDeep));
    if (skip_depth_ > 0) return ++skip_depth_, true;
    switch (level()) {
      case Level::root:
        if (inventory_) return fail("invalid type: sequence, expected struct Inventory");
        stack_.push_back(Level::array);
        return true;
      case Level::inventory:
        if (member_is_items_) {
          stack_.push_back(Level::array);
          return true;
        }
        skip_depth_ = 1;
        return true;
      case Level::array:
        return fail("invalid type: sequence, expected struct Item");
      case Level::item:
        return mismatch("sequence");
    }
    return true;
  }
  bool end_array() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    stack_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    if (level() == Level::inventory) {
      if (!inventory_keys_.insert(k).second) return fail("duplicate field `" + k + "`");
      member_is_items_ = k == "items";
      if (member_is_items_) items_seen_ = true;
      return true;
    }
    field_ = field_of(k);
    if (field_ == Field::unknown) {
      if (!other_keys_.insert(k).second) return fail("duplicate field `" + k + "`");
      return true;
    }
    const auto bit = static_cast<std::size_t>(field_);
    if (seen_.test(bit)) return fail("duplicate field `" + k + "`");
    seen_.set(bit);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) {
      std::string what = ex.what();
      if (const auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) {
        what.erase(0, close + 2);
      }
      error = what;
    }
    return false;
  }

 private:
  enum class Level { root, inventory, array, item };
  struct Value {
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    const std::string* s = nullptr;
    char kind = 'n';  // n null, b boolean, i negative, u unsigned, s string, f other
  };

  Level level() const { return stack_.empty() ? Level::root : stack_.back(); }

  bool fail(std::string message) {
    if (error.empty()) {
      std::size_t line = 1;
      std::size_t column = 0;
      for (const char* c = begin_; c < *furthest_; ++c) {
        if (*c == '\n') {
          ++line;
          column = 0;
        } else {
          ++column;
        }
      }
      error = message + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }
    return false;
  }

  // The strict reader's bound, also for values that are only passed over.
  [[nodiscard]] bool too_deep() const { return stack_.size() + skip_depth_ >= base::strict_json::kMaxDepth; }

  bool start_member_container(std::string_view what) {
    if (member_is_items_) return fail("invalid type: " + std::string(what) + ", expected a sequence");
    skip_depth_ = 1;
    return true;
  }

  bool mismatch(std::string_view what) {
    if (field_ == Field::unknown) {
      skip_depth_ = 1;
      return true;
    }
    return fail("invalid type: " + std::string(what) + ", expected " + std::string(expected_text(want_of(field_))));
  }

  bool scalar(const std::string& described, Value v) {
    if (skip_depth_ > 0) return true;
    switch (level()) {
      case Level::root:
        return fail("invalid type: " + described + ", expected " + (inventory_ ? "struct Inventory" : "a sequence"));
      case Level::inventory:
        if (member_is_items_) return fail("invalid type: " + described + ", expected a sequence");
        return true;
      case Level::array:
        return fail("invalid type: " + described + ", expected struct Item");
      case Level::item:
        break;
    }
    if (field_ == Field::unknown) return true;
    Item& item = items.back();
    const Want want = want_of(field_);
    const auto wrong = [&] {
      return fail("invalid type: " + described + ", expected " + std::string(expected_text(want)));
    };
    switch (want) {
      case Want::text:
        if (v.kind != 's') return wrong();
        text_field(item) = *v.s;
        return true;
      case Want::boolean:
        if (v.kind != 'b') return wrong();
        bool_field(item) = v.b;
        return true;
      case Want::u64:
      case Want::u32: {
        if (v.kind == 'i') return fail("invalid value: " + described + ", expected " + std::string(expected_text(want)));
        if (v.kind != 'u') return wrong();
        if (want == Want::u32) {
          if (v.u > std::numeric_limits<std::uint32_t>::max()) {
            return fail("invalid value: " + described + ", expected u32");
          }
          (field_ == Field::attempts ? item.attempts : item.seq) = static_cast<std::uint32_t>(v.u);
        } else {
          u64_field(item) = v.u;
        }
        return true;
      }
      case Want::state:
        if (v.kind == 'n') {
          item.state.reset();
          return true;
        }
        if (v.kind != 's') return wrong();
        if (auto s = state_from_name(*v.s)) {
          item.state = *s;
          return true;
        }
        return fail("unknown variant `" + *v.s +
                    "`, expected one of `pending`, `queued`, `verified`, `failed`, `deleted`");
    }
    return true;
  }

  std::string& text_field(Item& i) {
    switch (field_) {
      case Field::media_key: return i.media_key;
      case Field::label: return i.label;
      case Field::size_text: return i.size_text;
      case Field::local_path: return i.local_path;
      case Field::verdict: return i.verdict;
      case Field::detail: return i.detail;
      case Field::dest_dir: return i.dest_dir;
      default: return i.file_error;
    }
  }
  bool& bool_field(Item& i) {
    switch (field_) {
      case Field::taken_has_time: return i.taken_has_time;
      case Field::approved: return i.approved;
      default: return i.delete_after;
    }
  }
  std::uint64_t& u64_field(Item& i) {
    switch (field_) {
      case Field::size_bytes: return i.size_bytes;
      case Field::taken_ms: return i.taken_ms;
      default: return i.downloaded_bytes;
    }
  }

  bool inventory_;
  const char* begin_;
  const char** furthest_;
  std::vector<Level> stack_;
  std::size_t skip_depth_ = 0;  // inside a value that is passed over
  Field field_ = Field::unknown;
  std::bitset<17> seen_;
  std::set<std::string> other_keys_;
  std::set<std::string> inventory_keys_;
  bool member_is_items_ = false;
  bool items_seen_ = false;
};

Result<std::vector<Item>> read(std::string_view text, bool inventory) {
  const char* furthest = text.data();
  ItemsHandler handler(inventory, text.data(), &furthest);
  TrackedIter first{text.data(), &furthest};
  TrackedIter last{text.data() + text.size(), &furthest};
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return base::fail(ex.what());
  }
  if (!ok) return base::fail(handler.error.empty() ? std::string("unreadable JSON") : handler.error);
  return std::move(handler.items);
}

}  // namespace

Result<std::vector<Item>> read_items(std::string_view text) { return read(text, false); }
Result<std::vector<Item>> read_inventory(std::string_view text) { return read(text, true); }

}  // namespace rescue
