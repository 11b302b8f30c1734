/*
 * Moves store items through the download cycle. A request marks items queued with a destination;
 * queue hands them out; each report is filed by record_verdict, record_refused_download or
 * record_failure as verified or failed; verified items may be approved, listed as deletable and
 * marked deleted. Every change takes items_mutex_ and hold_file_locked, then persists; only the
 * file check in record_download runs without the lock.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "base/unique_fd.hpp"
#include "media/verify.hpp"
#include "rescue/store.hpp"

namespace rescue {

namespace {

// A set makes each membership test cheap, and a key repeated in the request still marks each
// stored item once.
std::unordered_set<std::string> key_set(const std::vector<std::string>& keys) { return {keys.begin(), keys.end()}; }

}  // namespace

std::uint64_t Store::request(const std::vector<std::string>& keys, const std::string& dest_dir, bool delete_after) {
  const auto wanted = key_set(keys);
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  std::uint64_t count = 0;
  for (auto& item : items_) {
    if (!wanted.contains(item.media_key) || item.is(ItemState::deleted)) continue;
    // A verified item keeps its file and verdict when requested again; any other item loses its
    // previous download record and starts again from zero attempts.
    if (!item.is(ItemState::verified)) {
      item.local_path.clear();
      item.verdict.clear();
      item.detail.clear();
      item.downloaded_bytes = 0;
      item.attempts = 0;
    }
    item.dest_dir = dest_dir;
    item.delete_after = delete_after;
    item.state = ItemState::queued;
    // Approval is cleared here and comes back only through a later verdict or set_approved.
    item.approved = false;
    ++count;
  }
  raise_and_persist_locked(held, 1);
  return count;
}

std::vector<Item> Store::queue(std::size_t limit) const {
  std::vector<Item> ready;
  {
    std::lock_guard lock(items_mutex_);
    for (const auto& item : items_) {
      if (item.is(ItemState::queued) && !item.dest_dir.empty()) ready.push_back(item);
    }
  }
  // Fewest attempts first, then largest first; sizes 5 MB and 9 MB at 0 attempts and 20 MB at 1
  // come out as 9, 5, 20.
  std::stable_sort(ready.begin(), ready.end(), [](const Item& a, const Item& b) {
    if (a.attempts != b.attempts) return a.attempts < b.attempts;
    return a.size_bytes > b.size_bytes;
  });
  // The limit is applied after sorting, so it keeps the front of that order.
  if (ready.size() > limit) ready.resize(limit);
  return ready;
}

std::optional<Item> Store::record_download(const std::string& key, const std::string& path, std::uint64_t bytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO at that path.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    // Nothing to hold on to: the report says why, and no file is ever filed for it.
    return record_verdict(key, path, bytes, media::verify(path), std::nullopt);
  }
  // The device and inode name the very file that gets examined; record_verdict keeps them only on
  // a passing verdict.
  return record_download(key, path, bytes, fd.get(), FileIdentity{st.st_dev, st.st_ino});
}

std::optional<Item> Store::record_download(const std::string& key, const std::string& path, std::uint64_t bytes, int fd,
                                           const FileIdentity& id) {
  std::uint64_t size_bytes = 0;
  {
    std::lock_guard lock(items_mutex_);
    const Item* item = first_with_key_locked(key);
    if (item == nullptr) return std::nullopt;
    // Only the size is taken under the lock; the item may change before record_verdict looks it up
    // again.
    size_bytes = item->size_bytes;
  }
  // The file is examined without the lock: the page and the listener go on meanwhile.
  const auto report = size_bytes != 0 ? media::verify_open(fd, path, size_bytes, media::rounding_tolerance(size_bytes))
                                      : media::verify_open(fd, path, bytes, 0, media::ExpectedFrom::download);
  return record_verdict(key, path, bytes, report, id);
}

std::optional<Item> Store::record_verdict(const std::string& key, const std::string& path, std::uint64_t bytes,
                                          const media::Report& report, const std::optional<FileIdentity>& id) {
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  Item* item = first_with_key_locked(key);
  if (item == nullptr) return std::nullopt;
  item->downloaded_bytes = bytes;
  item->verdict = std::string(media::verdict_word(report.verdict));
  item->detail = report.detail;
  item->local_path = path;
  item->verified_file = report.safe_to_delete_source ? id : std::nullopt;
  if (report.safe_to_delete_source) {
    // A verified item is approved at once only when its request asked for deletion afterwards.
    item->approved = item->delete_after;
    item->state = ItemState::verified;
  } else {
    item->state = ItemState::failed;
  }
  // A copy is returned because `item` points into items_, which other calls may change once the
  // lock is released.
  Item copy = *item;
  raise_and_persist_locked(held, 1);
  return copy;
}

std::optional<Item> Store::record_refused_download(const std::string& key, std::uint64_t bytes,
                                                   const std::string& detail) {
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  Item* item = first_with_key_locked(key);
  if (item == nullptr) return std::nullopt;
  item->downloaded_bytes = bytes;
  item->verdict = std::string(media::verdict_word(media::Verdict::Unreadable));
  item->detail = detail;
  // The item names no file and no file identity after a refused download.
  item->local_path.clear();
  item->verified_file.reset();
  item->state = ItemState::failed;
  Item copy = *item;
  raise_and_persist_locked(held, 1);
  return copy;
}

std::optional<Item> Store::record_failure(const std::string& key, const std::string& error) {
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  Item* item = first_with_key_locked(key);
  if (item == nullptr) return std::nullopt;
  // Stops at UINT32_MAX instead of wrapping to 0.
  if (item->attempts < UINT32_MAX) ++item->attempts;
  item->detail = error;
  // Below three attempts the item stays queued and queue hands it out again behind fresher items;
  // going from 2 to 3 attempts makes it failed with verdict "download_failed".
  if (item->attempts >= 3) {
    item->state = ItemState::failed;
    item->verdict = "download_failed";
  }
  Item copy = *item;
  raise_and_persist_locked(held, 1);
  return copy;
}

std::uint64_t Store::set_approved(const std::vector<std::string>& keys, bool approved) {
  const auto wanted = key_set(keys);
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  std::uint64_t count = 0;
  for (auto& item : items_) {
    if (!wanted.contains(item.media_key)) continue;
    // Only verified items can be approved, but unapproving takes every matching item, so that
    // count may include items never approved.
    if (approved && !item.is(ItemState::verified)) continue;
    item.approved = approved;
    ++count;
  }
  raise_and_persist_locked(held, 1);
  return count;
}

std::vector<Item> Store::deletable(std::size_t limit) const {
  std::vector<Item> out;
  std::lock_guard lock(items_mutex_);
  for (const auto& item : items_) {
    // At most `limit` items, taken in store order without sorting.
    if (out.size() >= limit) break;
    if (item.is(ItemState::verified) && item.approved) out.push_back(item);
  }
  return out;
}

std::uint64_t Store::mark_deleted(const std::vector<std::string>& keys) {
  const auto wanted = key_set(keys);
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  std::uint64_t count = 0;
  for (auto& item : items_) {
    // Only a verified, approved item becomes deleted; merge returns it to pending if an inventory
    // lists it again.
    if (!wanted.contains(item.media_key) || !item.is(ItemState::verified) || !item.approved) continue;
    item.state = ItemState::deleted;
    ++count;
  }
  raise_and_persist_locked(held, 1);
  return count;
}

}  // namespace rescue
