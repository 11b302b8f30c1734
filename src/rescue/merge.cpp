/*
 * Folds an inventory from the page into the store by media key. Under the items lock, known items
 * are indexed by key. Each entry then does one of three things: it refreshes a known item,
 * refreshes one added earlier in the same call, or is appended as pending with seq 0. assign_seqs
 * then numbers the new and re-dated items before the store is persisted; the counts give the
 * number of items added and of distinct items changed.
 */
#include <unordered_map>
#include <unordered_set>

#include "rescue/numbering.hpp"
#include "rescue/store.hpp"

namespace rescue {

namespace {

// Folds what an inventory entry says into a stored item; true when anything changed.
bool refresh(Item& s, const Item& e) {
  bool changed = false;
  // A deleted item that appears in an inventory again starts over as pending, unapproved, with no
  // destination.
  if (s.is(ItemState::deleted)) {
    s.state = ItemState::pending;
    s.approved = false;
    s.delete_after = false;
    s.dest_dir.clear();
    changed = true;
  }
  // A zero size, empty label or zero time in the entry means the inventory did not say, so it
  // never overwrites a stored value.
  if (e.size_bytes != 0 && e.size_bytes != s.size_bytes) {
    s.size_bytes = e.size_bytes;
    s.size_text = e.size_text;
    changed = true;
  }
  if (!e.label.empty() && e.label != s.label) {
    s.label = e.label;
    changed = true;
  }
  if (e.taken_ms != 0 && e.taken_ms != s.taken_ms) {
    s.taken_ms = e.taken_ms;
    s.taken_has_time = e.taken_has_time;
    // A new capture time may move the item into another date group, so its seq is cleared for
    // assign_seqs to give a fresh one.
    s.seq = 0;
    changed = true;
  }
  return changed;
}

}  // namespace

MergeCounts Store::merge(std::vector<Item> inventory) {
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(items_.size());
  // With two stored items sharing a key, the later index wins.
  for (std::size_t i = 0; i < items_.size(); ++i) index.insert_or_assign(items_[i].media_key, i);
  // Keys this inventory added: a repeat of one updates that item instead of adding a second.
  std::unordered_map<std::string, std::size_t> added_here;
  std::unordered_set<std::size_t> counted;

  MergeCounts counts;
  for (auto& entry : inventory) {
    if (entry.media_key.empty()) continue;
    if (const auto known = index.find(entry.media_key); known != index.end()) {
      // `counted` keeps an item whose key the inventory repeats from being counted twice; two
      // entries for one key with different labels raise updated once.
      if (refresh(items_[known->second], entry) && counted.insert(known->second).second) ++counts.updated;
      continue;
    }
    if (const auto again = added_here.find(entry.media_key); again != added_here.end()) {
      // The result is ignored because the item is already counted as added.
      refresh(items_[again->second], entry);
      continue;
    }
    entry.state = ItemState::pending;
    entry.approved = false;
    entry.seq = 0;
    added_here.emplace(entry.media_key, items_.size());
    items_.push_back(std::move(entry));
    ++counts.added;
  }
  assign_seqs(items_);
  raise_and_persist_locked(held, 2);
  return counts;
}

}  // namespace rescue
