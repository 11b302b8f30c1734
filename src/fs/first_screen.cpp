/*
 * Decides, from a folder's names alone, which entries can be among the first rows of each group of
 * the page's order. NameOrder::from_ranks checks and stores a rank table, and compare walks two
 * names with it, meeting digit runs as numbers. FirstScreenPicker takes entries one at a time in
 * read order. Its add finds or makes the entry's group and keeps that group's first `rows` names
 * in a bounded heap. Its take merges every heap back into read order. first_rows_of runs one
 * picker over a listing and answers the picked positions, or nullopt once the picker gives up.
 */
#include "fs/first_screen.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

namespace fs {
namespace {

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
// Only 'A'..'Z' change, by adding 32 ('A' 65 becomes 'a' 97); every other byte is returned as it
// is.
constexpr unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool is_printable_ascii(std::string_view name) {
  return std::ranges::all_of(name, [](char c) { return is_printable(static_cast<unsigned char>(c)); });
}

// The text after the last full stop, as extension_of finds it, not yet lower-cased.
std::string_view raw_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at 0 (".bashrc") gives no extension; "a.b.c" gives "c" and "name." gives an empty one.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The raw extension is the lower-cased one.
bool same_extension(std::string_view raw, std::string_view lowered) {
  if (raw.size() != lowered.size()) return false;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    // Only `raw` is lowered, because a group's ext is stored lower-cased when the group is made;
    // so "TXT" matches "txt".
    if (lower(static_cast<unsigned char>(raw[k])) != static_cast<unsigned char>(lowered[k])) return false;
  }
  return true;
}

}  // namespace

std::optional<NameOrder> NameOrder::from_ranks(std::span<const std::int64_t> ranks) {
  if (ranks.size() != kCodes) return std::nullopt;
  NameOrder o;
  for (std::size_t c = 0; c < kCodes; ++c) {
    const std::int64_t r = ranks[c];
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    // Only printable codes must rank at least 0; control codes may rank below 0.
    if (is_printable(static_cast<unsigned char>(c)) && r < 0) return std::nullopt;
    o.rank_[c] = static_cast<std::int32_t>(r);
  }
  const std::int32_t digits = o.rank_['0'];
  for (unsigned char c = '1'; c <= '9'; ++c) {
    if (o.rank_[c] != digits) return std::nullopt;
  }
  // Codes 128..255 take the largest rank, so any non-ASCII byte sorts after every table character.
  for (std::size_t c = kCodes; c < o.rank_.size(); ++c) o.rank_[c] = std::numeric_limits<std::int32_t>::max();
  for (unsigned char c = 0x20; c <= 0x7E; ++c) {
    // Any printable non-digit sharing the digits' rank makes the order inconsistent, and a picker
    // built with it starts undecided.
    if (!is_digit(c) && o.rank_[c] == digits) o.consistent_ = false;
  }
  return o;
}

int NameOrder::compare(std::string_view a, std::string_view b) const {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (is_digit(ca) && is_digit(cb)) {
      std::size_t ea = i;
      while (ea < a.size() && is_digit(static_cast<unsigned char>(a[ea]))) ++ea;
      std::size_t eb = j;
      while (eb < b.size() && is_digit(static_cast<unsigned char>(b[eb]))) ++eb;
      std::size_t sa = i;
      while (sa < ea - 1 && a[sa] == '0') ++sa;
      std::size_t sb = j;
      while (sb < eb - 1 && b[sb] == '0') ++sb;
      const std::size_t la = ea - sa;
      const std::size_t lb = eb - sb;
      // The longer significant run is larger: "9" against "10" gives la 1, lb 2, so -1. Equal
      // lengths then compare digit by digit.
      if (la != lb) return la < lb ? -1 : 1;
      for (std::size_t k = 0; k < la; ++k) {
        if (a[sa + k] != b[sb + k]) return a[sa + k] < b[sb + k] ? -1 : 1;
      }
      i = ea;
      j = eb;
      continue;
    }
    const std::int32_t ra = rank_[ca];
    const std::int32_t rb = rank_[cb];
    // A digit met against a non-digit compares by the digits' shared rank.
    if (ra != rb) return ra < rb ? -1 : 1;
    ++i;
    ++j;
  }
  const bool rest_a = i < a.size();
  const bool rest_b = j < b.size();
  // When one name runs out first, it comes first: "ab" before "abc".
  return rest_a == rest_b ? 0 : rest_a ? 1 : -1;
}

FirstScreenPicker::FirstScreenPicker(const NameOrder& order, const FirstScreenAsk& ask)
    : order_(order), ask_(ask), decided_(order.is_consistent()) {
  groups_.reserve(kMaxFirstScreenGroups);
}

FirstScreenPicker::Group* FirstScreenPicker::group_of(std::string_view name, bool is_dir) {
  const bool folders = ask_.dirs_first && is_dir;
  // With by_ext off, or for a folder, raw_ext is empty, so those entries share the group whose ext
  // is empty. Without dirs_first, folders fall into the files' no-extension group.
  const std::string_view raw_ext = !ask_.by_ext || is_dir ? std::string_view() : raw_extension(name);
  const auto fits = [&](const Group& g) { return g.folders == folders && (folders || same_extension(raw_ext, g.ext)); };
  // The last group matched is tried before the scan, since neighbouring entries often share a
  // group.
  if (last_group_ < groups_.size() && fits(groups_[last_group_])) return &groups_[last_group_];
  for (std::size_t k = 0; k < groups_.size(); ++k) {
    if (fits(groups_[k])) {
      last_group_ = k;
      return &groups_[k];
    }
  }
  // A nullptr here makes add give up the whole pick.
  if (groups_.size() == kMaxFirstScreenGroups) return nullptr;
  Group g;
  g.folders = folders;
  g.desc = folders ? ask_.folders_desc : ask_.files_desc;
  for (const char c : raw_ext) g.ext += static_cast<char>(lower(static_cast<unsigned char>(c)));
  groups_.push_back(std::move(g));
  last_group_ = groups_.size() - 1;
  return &groups_.back();
}

bool FirstScreenPicker::add(std::string_view name, bool is_dir, bool hidden) {
  if (!decided_) return false;
  // Every entry takes a position, hidden ones too, so positions are indexes into the read order.
  const std::uint32_t at = position_++;
  if (!ask_.show_hidden && hidden) return true;
  ++shown_;
  // Non-printable names cannot be ordered by the table. Clearing the groups frees their memory,
  // and take then answers nothing.
  Group* g = is_printable_ascii(name) ? group_of(name, is_dir) : nullptr;
  if (g == nullptr) {
    decided_ = false;
    groups_.clear();
    return false;
  }
  // With rows at 0, groups are still made and counted against the limit, but no name is kept.
  if (ask_.rows == 0) return true;
  // x before y in the group's order; equal names keep their read order.
  const auto before = [&, desc = g->desc](const FirstScreenCandidate& x, const FirstScreenCandidate& y) {
    int c = order_.compare(x.name, y.name);
    if (desc) c = -c;
    // Ties fall back to read position, which is unique, so the heap's order is strict.
    return c != 0 ? c < 0 : x.position < y.position;
  };
  auto& heap = g->heap;
  if (heap.size() < ask_.rows) {
    heap.push_back({at, std::string(name)});
    std::ranges::push_heap(heap, before);
    return true;
  }
  // Every entry held came before this one: it goes in only ahead of the last of them.
  int c = order_.compare(name, heap.front().name);
  if (g->desc) c = -c;
  // A name that ties the last held one was read later, so it comes after it and stays out. With
  // rows 2 and {"a","c"} held, "b" gives c < 0 and replaces "c".
  if (c >= 0) return true;
  std::ranges::pop_heap(heap, before);
  // The popped slot is reused, so its string storage can serve the new name.
  heap.back().position = at;
  heap.back().name.assign(name);
  std::ranges::push_heap(heap, before);
  return true;
}

std::vector<FirstScreenCandidate> FirstScreenPicker::take() {
  std::vector<FirstScreenCandidate> out;
  if (!decided_) return out;
  std::size_t total = 0;
  for (const Group& g : groups_) total += g.heap.size();
  out.reserve(total);
  for (Group& g : groups_) std::ranges::move(g.heap, std::back_inserter(out));
  groups_.clear();
  // Sorting by the unique positions restores read order across all groups.
  std::ranges::sort(out, {}, &FirstScreenCandidate::position);
  return out;
}

std::optional<std::vector<std::uint32_t>> first_rows_of(std::span<const Entry> entries, const FirstRowsAsk& ask) {
  if (entries.size() < ask.min_count) return std::nullopt;
  FirstScreenPicker picker(ask.order, ask.ask);
  for (const Entry& e : entries) {
    if (!picker.add(e.name, e.is_dir, e.hidden)) return std::nullopt;
  }
  std::vector<std::uint32_t> out;
  // Positions count every entry given, so each is an index into `entries`.
  for (const FirstScreenCandidate& c : picker.take()) out.push_back(c.position);
  return out;
}

}  // namespace fs
