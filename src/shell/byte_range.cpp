/*
 * Parses a Range header step by step into a RangePlan through three makers: whole for anything not
 * understood, partial for one satisfiable range, and unsatisfiable for a start at or past the end.
 * Malformed input never fails; it falls back to the whole file.
 */
#include "shell/byte_range.hpp"

#include <charconv>

namespace shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// from_chars rejects signs and values too large for 64 bits; the end check rejects trailing text
// such as "10x".
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

RangePlan whole(std::uint64_t size) { return {200, 0, size, {}}; }

RangePlan unsatisfiable(std::uint64_t size) { return {416, 0, 0, "bytes */" + std::to_string(size)}; }

// last is inclusive: first 0 and last 99 give length 100 and "bytes 0-99/<size>".
RangePlan partial(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  return {206, first, last - first + 1,
          "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size)};
}

}  // namespace

RangePlan plan_range(std::optional<std::string_view> range_header, std::uint64_t size) {
  if (!range_header) return whole(size);
  std::string_view spec = trim(*range_header);
  constexpr std::string_view kUnit = "bytes=";
  if (!spec.starts_with(kUnit)) return whole(size);
  spec = trim(spec.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return whole(size);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole(size);
  const auto first_text = trim(spec.substr(0, dash));
  const auto last_text = trim(spec.substr(dash + 1));

  if (first_text.empty()) {  // suffix: the last n bytes
    const auto n = number(last_text);
    if (!n) return whole(size);
    // "bytes=-0", or any suffix of an empty file, leaves nothing to send.
    if (*n == 0 || size == 0) return unsatisfiable(size);
    // A suffix longer than the file is clamped: "bytes=-500" on 200 bytes gives 0-199.
    const std::uint64_t len = *n < size ? *n : size;
    return partial(size - len, size - 1, size);
  }
  const auto first = number(first_text);
  if (!first) return whole(size);
  // last defaults to the final byte; for an empty file it is 0, but the start check below returns
  // 416 before it is used.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto asked = number(last_text);
    // A range that ends before it starts is treated as malformed and gets the whole file, not 416.
    if (!asked || *asked < *first) return whole(size);
    // An end past the file is clamped: "bytes=100-999999" on 1000 bytes gives 100-999.
    if (*asked < last) last = *asked;
  }
  if (*first >= size) return unsatisfiable(size);
  return partial(*first, last, size);
}

}  // namespace shell
