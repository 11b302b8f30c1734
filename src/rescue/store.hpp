#pragma once
// The photo rescue store: its items in order of first addition (never removed), a
// revision that every changing operation raises, its file photos-rescue.json and the flag
// that keeps the filing task single.
//
// Locks: the item lock before the file's lock (photos-rescue.json.lock, shared with other
// processes) before the path lock; a change writes the file while it holds the item lock;
// no lock is held across a verification or a filing move.
//
// The items in memory are a copy of the file: every change takes the file's lock and,
// when another process wrote the file since this store last read or wrote it, starts
// from the file's items (raising the revision once for that) before it makes its own.
//
// Defined in: store.cpp (the download folder, the file, reading, lies_inside),
// merge.cpp (inventory), queue.cpp (queue, results, approval and deletion),
// filing.cpp (filing).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "base/stored_file.hpp"
#include "media/verify.hpp"
#include "rescue/item.hpp"

namespace rescue {

struct Summary {
  std::uint64_t revision = 0;
  std::uint64_t total = 0;
  std::uint64_t pending = 0;  // pending or unset
  std::uint64_t queued = 0;
  std::uint64_t verified = 0;
  std::uint64_t failed = 0;
  std::uint64_t deleted = 0;
  std::uint64_t bytes_verified = 0;  // per item the larger of size_bytes and downloaded_bytes
  std::uint64_t bytes_deleted = 0;
  bool operator==(const Summary&) const = default;
};
void write_json(base::JsonWriter& w, const Summary& s);

// The most photos-rescue.json may hold: a library of a million items and more (about
// 500 bytes an item). A larger file is not read, not replaced and not moved: the rescue
// view names why, and changes live in memory until the file can be read again.
inline constexpr std::uint64_t kRescueFileMaxBytes = 1ull << 30;

struct StateCounts {
  std::uint64_t items = 0;
  std::uint64_t queued = 0;
  std::uint64_t ready_to_download = 0;  // queued with a destination folder
};

struct MergeCounts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
};

class Store {
 public:
  // --- where downloads are accepted from (the XDG download folder until set)
  void set_download_folder(std::function<std::string()> folder);
  [[nodiscard]] std::string download_folder() const;

  // --- the file
  void set_path(std::string path);
  [[nodiscard]] std::optional<std::string> path() const;
  // The window's start: replaces the items by the file's content, normalised (requests
  // a restart interrupted are dropped), and writes that form back when it differs. A
  // missing file changes nothing; a file that cannot be read or parsed leaves the items
  // as they are and is moved aside before the next write would replace it.
  // `once_held` runs as soon as the item lock is taken, before the file is read: from
  // then on every other operation waits for the load, so a load on another thread still
  // comes before whatever its starter does next.
  void load(const std::function<void()>& once_held = {});
  // A process beside the window (a developer tool): the file's items as they are, live
  // requests included; nothing is written.
  void load_as_is();
  // Forgets every filing failure and writes the file, as a load would, without reading it.
  void clear_file_errors();
  // Why the file in place could not be loaded and is left alone (it is larger than
  // kRescueFileMaxBytes); none when it was loaded or there is none.
  [[nodiscard]] std::optional<std::string> file_problem() const;

  // --- inventory (the listener)
  MergeCounts merge(std::vector<Item> inventory);

  // --- queue, results, approval and deletion
  std::uint64_t request(const std::vector<std::string>& keys, const std::string& dest_dir, bool delete_after);
  [[nodiscard]] std::vector<Item> queue(std::size_t limit) const;
  std::optional<Item> record_download(const std::string& key, const std::string& path, std::uint64_t bytes);
  // The same for a file already opened (`fd`, `id`): verified through the descriptor, and
  // only that file may be filed later.
  std::optional<Item> record_download(const std::string& key, const std::string& path, std::uint64_t bytes, int fd,
                                      const FileIdentity& id);
  // A reported download whose path may not be read: recorded failed ("unreadable",
  // `detail`) with no local path, so that neither a re-verification nor the filing
  // ever touches the file.
  std::optional<Item> record_refused_download(const std::string& key, std::uint64_t bytes, const std::string& detail);
  std::optional<Item> record_failure(const std::string& key, const std::string& error);
  std::uint64_t set_approved(const std::vector<std::string>& keys, bool approved);
  [[nodiscard]] std::vector<Item> deletable(std::size_t limit) const;
  std::uint64_t mark_deleted(const std::vector<std::string>& keys);

  // --- reading
  [[nodiscard]] StateCounts counts_by_state() const;
  [[nodiscard]] std::vector<Item> all() const;
  [[nodiscard]] Summary summary() const;
  [[nodiscard]] std::uint64_t revision() const { return revision_.load(); }

  // --- filing
  [[nodiscard]] std::optional<Item> next_to_file() const;
  void record_filed(const std::string& key, const Result<std::string>& outcome);
  // Verifies again the failed downloads whose files are still there; answers how many
  // became verified.
  std::uint64_t reverify_failed();

  std::atomic<bool> filing{false};  // a filing task is running

 private:
  using FileHold = Result<base::StoredFileLock>;

  void load_file(bool restart, const std::function<void()>& once_held);
  void keep_unreadable(const std::string& path);
  // Notes that the file at `path` is too large to load: it is left as it is.
  void refuse_file(const std::string& path);
  // Takes the file's lock and brings the items up to the file's version; the caller holds
  // the item lock. A failure says why the lock could not be had.
  [[nodiscard]] FileHold hold_file_locked();
  // Writes the whole list; the caller holds the item lock and `held`, the file's lock
  // (without it nothing is written, and the reason is reported).
  void persist_locked(const FileHold& held);
  void raise_and_persist_locked(const FileHold& held, std::uint64_t by);
  Item* first_with_key_locked(const std::string& key);
  // Records a download's verdict; `id` is kept only when the verdict lets it be filed.
  std::optional<Item> record_verdict(const std::string& key, const std::string& path, std::uint64_t bytes,
                                     const media::Report& report, const std::optional<FileIdentity>& id);

  mutable std::mutex items_mutex_;
  std::vector<Item> items_;
  mutable std::mutex path_mutex_;
  std::optional<std::string> path_;
  std::optional<std::string> keep_aside_;  // a file that could not be read, not yet moved aside
  std::optional<std::string> refused_;     // a file too large to load, never written over
  std::optional<std::string> problem_;     // what the view shows about `refused_`
  std::optional<base::FileStamp> synced_;  // the file's version the items reflect (item lock)
  std::atomic<std::uint64_t> revision_{0};
  mutable std::mutex folder_mutex_;
  std::function<std::string()> download_folder_;
};

// A download lies inside `dest_dir`, comparing whole path components.
[[nodiscard]] bool lies_inside(std::string_view path, std::string_view dest_dir);

}  // namespace rescue
