/*
 * Turns a capture time into a local date text and numbers the items that share a text, so that
 * each item in a group has its own number.
 */
#include "rescue/numbering.hpp"

#include <ctime>
#include <unordered_map>

namespace rescue {

std::optional<std::string> date_name(std::uint64_t taken_ms, bool taken_has_time) {
  // Zero means unknown; times after kLastTakenMs give no name.
  if (taken_ms == 0 || taken_ms > kLastTakenMs) return std::nullopt;
  const auto seconds = static_cast<std::time_t>(taken_ms / 1000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  char buf[32];
  // strftime returns 0 when the text does not fit buf, and that case is treated like an unknown
  // time.
  const std::size_t n = std::strftime(buf, sizeof buf, taken_has_time ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d", &local);
  if (n == 0) return std::nullopt;
  return std::string(buf, n);
}

void assign_seqs(std::vector<Item>& items) {
  std::unordered_map<std::string, std::uint32_t> highest;
  // Items without a date text share the empty group and are numbered among themselves.
  const auto group = [](const Item& item) { return date_name(item.taken_ms, item.taken_has_time).value_or(""); };
  // The first pass finds the highest number already given in each group; with seqs 1 and 3 in one
  // group, a new item gets 4.
  for (const auto& item : items) {
    if (item.seq == 0) continue;
    auto& top = highest[group(item)];
    if (item.seq > top) top = item.seq;
  }
  for (auto& item : items) {
    if (item.seq != 0) continue;
    item.seq = ++highest[group(item)];
  }
}

}  // namespace rescue
