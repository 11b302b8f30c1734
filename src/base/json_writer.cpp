/*
 * Builds JSON text into out_ step by step. open and close push and pop a per-level flag in first_
 * that stays 1 until the level's first member is written, and separate puts a comma before every
 * later member. key writes the name and a colon, then sets after_key_ so the value that follows
 * gets no comma. Callers must close each level they open and follow each key with exactly one
 * value.
 */
#include "base/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    // In [1,2], the 1 finds the flag at 1, clears it and writes no comma; the 2 finds 0 and writes
    // one.
    if (first_.back() == 0) out_ += ',';
    first_.back() = 0;
  }
}

void JsonWriter::open(char c) {
  separate();
  out_ += c;
  first_.push_back(1);
}

void JsonWriter::close(char c) {
  first_.pop_back();
  out_ += c;
}

void JsonWriter::key(std::string_view k) {
  value(k);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::value(std::string_view s) {
  separate();
  append_string(out_, s);
}

void JsonWriter::append_string(std::string& out, std::string_view s) {
  // Most text is ASCII that needs no escape: one look at each byte, one copy.
  std::size_t plain = 0;
  while (plain < s.size()) {
    const auto c = static_cast<unsigned char>(s[plain]);
    if (c >= 0x80 || needs_escape(c)) break;
    ++plain;
  }
  if (plain == s.size()) {
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  // Every reply and event is UTF-8: bytes that are not (a name that slipped past its
  // caller's conversion) are written lossily rather than breaking the whole text.
  if (!is_valid_utf8(s.substr(plain))) {
    // The lossy text is valid UTF-8, so this recursion takes the escaping path below and does not
    // come back here.
    append_string(out, lossy_utf8(s));
    return;
  }
  out += '"';
  std::size_t start = 0;
  // Starts at plain, since the bytes before it need no escape. Bytes at or above 0x80 are copied
  // in runs together with the other plain bytes.
  for (std::size_t i = plain; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void JsonWriter::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void JsonWriter::value(std::uint64_t n) {
  separate();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void JsonWriter::value(std::int64_t n) {
  separate();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void JsonWriter::value(u128 n) {
  separate();
  char buf[40];
  char* p = buf + sizeof buf;
  // Digits are written from the end of the buffer backwards, and the do-while writes a single "0"
  // for zero.
  do {
    *--p = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  out_.append(p, buf + sizeof buf);
}

void JsonWriter::value(double d) {
  separate();
  // JSON has no NaN or infinity, so those values are written as null.
  if (!std::isfinite(d)) {
    out_ += "null";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  out_.append(buf, r.ptr);
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

// Bytes go out as an array of numbers, so {1, 255} becomes [1,255].
void JsonWriter::bytes(std::span<const std::uint8_t> data) {
  begin_array();
  for (const std::uint8_t b : data) value(static_cast<std::uint64_t>(b));
  end_array();
}

// The text is taken as ready-made JSON; only the separator is added before it.
void JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
}

}  // namespace base
