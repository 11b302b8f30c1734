#include "fs/first_screen.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace fs {
namespace {

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
constexpr unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool is_printable_ascii(std::string_view name) {
  return std::ranges::all_of(name, [](char c) { return is_printable(static_cast<unsigned char>(c)); });
}

// The text after the last full stop, as extension_of finds it, not yet lower-cased.
std::string_view raw_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// One group of the order: the folders apart, or the others of one extension (or all of
// them). `heap` holds the group's first entries met so far, at most `rows`, as a heap
// whose top is the last of them in the group's order.
struct Group {
  bool folders = false;
  std::string ext;  // lower-cased, for the others' groups
  bool desc = false;
  std::vector<std::uint32_t> heap;

  [[nodiscard]] bool holds(std::string_view raw_ext) const {
    if (raw_ext.size() != ext.size()) return false;
    for (std::size_t k = 0; k < ext.size(); ++k) {
      if (lower(static_cast<unsigned char>(raw_ext[k])) != static_cast<unsigned char>(ext[k])) return false;
    }
    return true;
  }
};

}  // namespace

std::optional<NameOrder> NameOrder::from_ranks(std::span<const std::int64_t> ranks) {
  if (ranks.size() != kCodes) return std::nullopt;
  NameOrder o;
  for (std::size_t c = 0; c < kCodes; ++c) {
    const std::int64_t r = ranks[c];
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    if (is_printable(static_cast<unsigned char>(c)) && r < 0) return std::nullopt;
    o.rank_[c] = static_cast<std::int32_t>(r);
  }
  const std::int32_t digits = o.rank_['0'];
  for (unsigned char c = '1'; c <= '9'; ++c) {
    if (o.rank_[c] != digits) return std::nullopt;
  }
  for (std::size_t c = kCodes; c < o.rank_.size(); ++c) o.rank_[c] = std::numeric_limits<std::int32_t>::max();
  for (unsigned char c = 0x20; c <= 0x7E; ++c) {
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
    if (ra != rb) return ra < rb ? -1 : 1;
    ++i;
    ++j;
  }
  const bool rest_a = i < a.size();
  const bool rest_b = j < b.size();
  return rest_a == rest_b ? 0 : rest_a ? 1 : -1;
}

std::optional<FirstScreenPick> pick_first_screen(const NameOrder& order, const FirstScreenAsk& ask,
                                                 std::span<const NamedEntry> entries) {
  if (!order.is_consistent()) return std::nullopt;
  FirstScreenPick pick;
  std::vector<Group> groups;
  groups.reserve(kMaxFirstScreenGroups);
  std::size_t last = 0;  // neighbours mostly share a group: it is tried first

  const auto group_of = [&](const NamedEntry& e) -> Group* {
    const bool folders = ask.dirs_first && e.is_dir;
    const std::string_view raw_ext = folders || !ask.by_ext || e.is_dir ? std::string_view() : raw_extension(e.name);
    const auto fits = [&](const Group& g) { return g.folders == folders && (folders || g.holds(raw_ext)); };
    if (last < groups.size() && fits(groups[last])) return &groups[last];
    for (std::size_t k = 0; k < groups.size(); ++k) {
      if (fits(groups[k])) {
        last = k;
        return &groups[k];
      }
    }
    if (groups.size() == kMaxFirstScreenGroups) return nullptr;
    Group g;
    g.folders = folders;
    g.desc = folders ? ask.folders_desc : ask.files_desc;
    for (const char c : raw_ext) g.ext += static_cast<char>(lower(static_cast<unsigned char>(c)));
    g.heap.reserve(std::min<std::size_t>(ask.rows, entries.size()));
    groups.push_back(std::move(g));
    last = groups.size() - 1;
    return &groups.back();
  };

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const NamedEntry& e = entries[i];
    if (!ask.show_hidden && e.name.starts_with('.')) continue;
    ++pick.shown;
    if (!is_printable_ascii(e.name)) return std::nullopt;
    Group* g = group_of(e);
    if (g == nullptr) return std::nullopt;
    if (ask.rows == 0) continue;
    // x before y in the group's order; equal names keep their read order.
    const auto before = [&, desc = g->desc](std::uint32_t x, std::uint32_t y) {
      int c = order.compare(entries[x].name, entries[y].name);
      if (desc) c = -c;
      return c != 0 ? c < 0 : x < y;
    };
    const auto at = static_cast<std::uint32_t>(i);
    if (g->heap.size() < ask.rows) {
      g->heap.push_back(at);
      std::ranges::push_heap(g->heap, before);
    } else if (before(at, g->heap.front())) {
      std::ranges::pop_heap(g->heap, before);
      g->heap.back() = at;
      std::ranges::push_heap(g->heap, before);
    }
  }

  std::size_t total = 0;
  for (const Group& g : groups) total += g.heap.size();
  pick.candidates.reserve(total);
  for (const Group& g : groups) pick.candidates.insert(pick.candidates.end(), g.heap.begin(), g.heap.end());
  std::ranges::sort(pick.candidates);
  return pick;
}

}  // namespace fs
