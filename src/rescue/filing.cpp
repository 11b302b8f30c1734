/*
 * Drives the filing of verified downloads through Store. next_to_file picks one waiting item,
 * relocate moves it on the blocking pool, and record_filed writes the outcome back. That outcome
 * takes the item out of the next pick, either by putting its path inside dest_dir or by setting
 * file_error. The store's filing flag lets only one filing loop run at a time. At start-up,
 * reverify_failed gives failed downloads a second verification before filing runs, so the ones
 * that now pass become available for filing.
 */
#include "rescue/filing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>

#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "media/verify.hpp"

namespace rescue {

// Answers a copy of the first item that is verified or deleted, has a local file and a
// destination, carries no filing error, and does not already lie inside its destination.
std::optional<Item> Store::next_to_file() const {
  std::lock_guard lock(items_mutex_);
  for (const auto& item : items_) {
    if (!item.is(ItemState::verified) && !item.is(ItemState::deleted)) continue;
    if (item.local_path.empty() || !item.file_error.empty() || item.dest_dir.empty()) continue;
    // A file already inside dest_dir counts as filed. This is what stops a successful relocate
    // from being picked again.
    if (lies_inside(item.local_path, item.dest_dir)) continue;
    return item;
  }
  return std::nullopt;
}

void Store::record_filed(const std::string& key, const Result<std::string>& outcome) {
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  if (Item* item = first_with_key_locked(key)) {
    if (outcome) {
      item->local_path = *outcome;
      // The pinned identity is dropped once the file has moved, so a later relocate of this item
      // is not held to it.
      item->verified_file.reset();
      item->file_error.clear();
    } else {
      // The error is kept and local_path is left unchanged. A non-empty file_error makes
      // next_to_file skip the item, so a failing file cannot keep the loop busy.
      item->file_error = outcome.error();
    }
  }
  raise_and_persist_locked(held, 1);
}

std::uint64_t Store::reverify_failed() {
  struct Candidate {
    std::string key;
    std::string path;
    std::uint64_t size_bytes;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard lock(items_mutex_);
    for (const auto& item : items_) {
      // Skips items with no file, items whose download itself failed, and items whose expected
      // size is zero.
      if (item.is(ItemState::failed) && !item.local_path.empty() && item.verdict != "download_failed" &&
          item.size_bytes != 0) {
        candidates.push_back({item.media_key, item.local_path, item.size_bytes});
      }
    }
  }
  struct Passed {
    std::string key;
    media::Report report;
    FileIdentity id;
  };
  std::vector<Passed> passed;
  for (const auto& c : candidates) {
    // The file verified is the one filing may move later.
    base::UniqueFd fd(::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) continue;
    auto report = media::verify_open(fd.get(), c.path, c.size_bytes, media::rounding_tolerance(c.size_bytes));
    if (report.safe_to_delete_source) passed.push_back({c.key, std::move(report), FileIdentity{st.st_dev, st.st_ino}});
  }
  if (passed.empty()) return 0;
  // The lock is taken again and each result is applied by key. An item removed in the meantime is
  // skipped.
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  std::uint64_t count = 0;
  for (const auto& [key, report, id] : passed) {
    Item* item = first_with_key_locked(key);
    if (item == nullptr) continue;
    item->state = ItemState::verified;
    item->verified_file = id;
    item->verdict = std::string(media::verdict_word(report.verdict));
    item->detail = report.detail;
    // A re-verified item is approved only when it was requested with delete_after.
    item->approved = item->delete_after;
    ++count;
  }
  raise_and_persist_locked(held, 1);
  return count;
}

void file_pending(const std::shared_ptr<Store>& store) {
  for (;;) {
    // exchange answers the previous value, so true means another loop already holds the flag and
    // this one ends.
    if (store->filing.exchange(true)) return;
    // Each destination folder is listed once per round for the temporaries to sweep.
    base::StaleSweep sweep(base::StaleSweep::Kind::filings);
    while (auto item = store->next_to_file()) {
      Result<std::string> outcome;
      try {
        // An exception from the task becomes a failure outcome. It is recorded like any other
        // failure, so the loop moves on to the next item.
        outcome = base::Runtime::global().run_blocking([source = item->local_path, dest = item->dest_dir,
                                                        id = item->verified_file,
                                                        &sweep] { return relocate(source, dest, {}, id, &sweep); });
      } catch (const std::exception& ex) {
        outcome = base::fail(std::string("filing task failed: ") + ex.what());
      }
      store->record_filed(item->media_key, outcome);
    }
    store->filing.store(false);
    // A download recorded after the last look but before the flag was cleared would
    // otherwise wait for the next start.
    if (!store->next_to_file()) return;
  }
}

void spawn_filing(std::shared_ptr<Store> store) {
  base::Runtime::global().spawn([store = std::move(store)] { file_pending(store); });
}

void spawn_start_up(std::shared_ptr<Store> store) {
  base::Runtime::global().spawn([store = std::move(store)] {
    // The JPEG walk reads whole files: this runs on the blocking pool, never on the
    // window's thread.
    try {
      (void)base::Runtime::global().run_blocking([&] { return store->reverify_failed(); });
    } catch (const std::exception&) {
    }
    file_pending(store);
  });
}

}  // namespace rescue
