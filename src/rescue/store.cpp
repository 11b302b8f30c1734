#include "rescue/store.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "base/paths.hpp"
#include "base/stored_file.hpp"
#include "base/utf8.hpp"
#include "rescue/download_path.hpp"
#include "rescue/item_reader.hpp"
#include "rescue/numbering.hpp"

namespace rescue {

namespace {

// Drops a request that a restart interrupted and forgets the last filing failure.
void normalise(Item& item) {
  item.file_error.clear();
  if (item.is(ItemState::queued)) {
    item.state = ItemState::pending;
    item.dest_dir.clear();
    item.delete_after = false;
    item.attempts = 0;
    item.detail.clear();
  }
}

void report_write_failure(const std::string& path, const std::string& cause) {
  std::fprintf(stderr, "rescue: could not write %s: %s\n", base::lossy_utf8(path).c_str(), cause.c_str());
}

// The lock beside the file, its folder made first (the lock file lives there too).
Result<base::StoredFileLock> lock_file(const std::string& path) {
  if (const auto parent = base::parent_of(path); parent && !parent->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*parent, ec);
  }
  return base::lock_stored_file(path);
}

}  // namespace

void write_json(base::JsonWriter& w, const Summary& s) {
  w.begin_object();
  w.field("revision", s.revision);
  w.field("total", s.total);
  w.field("pending", s.pending);
  w.field("queued", s.queued);
  w.field("verified", s.verified);
  w.field("failed", s.failed);
  w.field("deleted", s.deleted);
  w.field("bytes_verified", s.bytes_verified);
  w.field("bytes_deleted", s.bytes_deleted);
  w.end_object();
}

bool lies_inside(std::string_view path, std::string_view dest_dir) {
  while (dest_dir.size() > 1 && dest_dir.ends_with('/')) dest_dir.remove_suffix(1);
  if (dest_dir.empty()) return false;
  if (dest_dir == "/") return path.size() > 1 && path.starts_with('/');
  return path.size() > dest_dir.size() + 1 && path.starts_with(dest_dir) && path[dest_dir.size()] == '/';
}

void Store::set_download_folder(std::function<std::string()> folder) {
  std::lock_guard lock(folder_mutex_);
  download_folder_ = std::move(folder);
}

std::string Store::download_folder() const {
  std::function<std::string()> folder;
  {
    std::lock_guard lock(folder_mutex_);
    folder = download_folder_;
  }
  return folder ? folder() : download_dir();
}

void Store::set_path(std::string path) {
  std::lock_guard lock(path_mutex_);
  if (path_ != path) {
    keep_aside_.reset();
    refused_.reset();
    problem_.reset();
  }
  path_ = std::move(path);
}

std::optional<std::string> Store::file_problem() const {
  std::lock_guard lock(path_mutex_);
  return problem_;
}

std::optional<std::string> Store::path() const {
  std::lock_guard lock(path_mutex_);
  return path_;
}

void Store::load(const std::function<void()>& once_held) { load_file(true, once_held); }

void Store::load_as_is() { load_file(false, {}); }

void Store::load_file(bool restart, const std::function<void()>& once_held) {
  const auto path = this->path();
  if (!path) return;
  std::lock_guard lock(items_mutex_);
  if (once_held) once_held();
  // Reading needs no lock (every write renames a whole file into place); only the
  // write-back does, and without it that write is left out.
  const FileHold held = lock_file(*path);
  auto stored = base::read_stored_file(*path, kRescueFileMaxBytes);
  if (stored && !*stored) return;  // no file yet: nothing to read, nothing written
  if (!stored && stored.error() == base::stored_file_too_large(*path)) return refuse_file(*path);
  if (!stored || !base::is_valid_utf8((*stored)->text)) return keep_unreadable(*path);
  auto loaded = read_items((*stored)->text);
  if (!loaded) {
    std::fprintf(stderr, "rescue: could not parse %s: %s\n", base::lossy_utf8(*path).c_str(),
                 loaded.error().text.c_str());
    return keep_unreadable(*path);
  }
  if (restart) {
    for (auto& item : *loaded) normalise(item);
  }
  assign_seqs(*loaded);
  {
    std::lock_guard path_lock(path_mutex_);
    if (path_ == path) {
      keep_aside_.reset();
      refused_.reset();
      problem_.reset();
    }
  }
  items_ = std::move(*loaded);
  synced_ = (*stored)->stamp;
  // A load its starter does not wait for: a page that asked meanwhile learns of the items.
  if (once_held && !items_.empty()) revision_.fetch_add(1);
  // Written back only when the restart's normalising or the numbering changed it: a
  // plain load leaves the file alone, and a store beside the window never writes on
  // reading. The text is compared piece by piece: a large library is not held twice.
  const bool same = is_items_pretty_json(items_, (*stored)->text);
  stored->reset();
  if (restart && !same) persist_locked(held);
}

void Store::keep_unreadable(const std::string& path) {
  std::lock_guard path_lock(path_mutex_);
  if (path_ == path) keep_aside_ = path;
}

void Store::refuse_file(const std::string& path) {
  struct stat st {};
  const std::string size = ::stat(path.c_str(), &st) == 0 ? std::to_string(st.st_size) + " bytes" : "more bytes";
  std::lock_guard path_lock(path_mutex_);
  if (path_ != path || refused_ == path) return;
  refused_ = path;
  problem_ = "The rescue file " + base::lossy_utf8(path) + " was not loaded: it holds " + size + ", more than the " +
             std::to_string(kRescueFileMaxBytes) +
             " bytes a rescue file may hold. It is kept as it is, and changes made now are not saved to it.";
  std::fprintf(stderr, "rescue: %s\n", problem_->c_str());
}

void Store::clear_file_errors() {
  std::lock_guard lock(items_mutex_);
  const auto held = hold_file_locked();
  for (auto& item : items_) item.file_error.clear();
  persist_locked(held);
}

Store::FileHold Store::hold_file_locked() {
  const auto path = this->path();
  if (!path) return base::fail(std::string("no file"));
  FileHold held = lock_file(*path);
  // Another process (a developer tool beside the window) may have written the file since
  // this store last read or wrote it: its version is the one to change, or this change
  // would undo that one.
  if (base::stored_file_stamp(*path) == synced_) return held;
  auto stored = base::read_stored_file(*path, kRescueFileMaxBytes);
  if (stored && !*stored) return held;  // gone: the items in memory are all there is
  if (!stored && stored.error() == base::stored_file_too_large(*path)) {
    refuse_file(*path);
    return held;
  }
  if (!stored || !base::is_valid_utf8((*stored)->text)) {
    keep_unreadable(*path);
    return held;
  }
  auto loaded = read_items((*stored)->text);
  if (!loaded) {
    keep_unreadable(*path);
    return held;
  }
  assign_seqs(*loaded);
  {
    // Whoever wrote this version replaced the unreadable file: nothing is left to keep.
    std::lock_guard path_lock(path_mutex_);
    if (path_ == path) {
      keep_aside_.reset();
      refused_.reset();
      problem_.reset();
    }
  }
  items_ = std::move(*loaded);
  synced_ = (*stored)->stamp;
  revision_.fetch_add(1);  // the page learns of the other process's change as of its own
  return held;
}

void Store::persist_locked(const FileHold& held) {
  std::lock_guard lock(path_mutex_);
  if (!path_) return;
  const std::string& path = *path_;
  // Without the file's lock a write could undo another process's; it waits for the next
  // change instead (the items in memory stay changed).
  if (!held) return report_write_failure(path, held.error());
  // A file too large to load is the user's library all the same: never written over.
  if (refused_ == path) return;
  if (keep_aside_ == path) {
    // The file on disk could not be read: keep it under another name before a write
    // replaces it, so nothing the user had is lost.
    if (auto aside = base::set_stored_file_aside(path); !aside)
      return report_write_failure(path, aside.error().text.substr(path.size() + 2));
    keep_aside_.reset();
  }
  const auto written = base::write_stored_file(path, items_pretty_json(items_), base::FileMode::secret);
  if (!written) {
    std::string cause = written.error();
    if (cause.starts_with(path + ": ")) cause.erase(0, path.size() + 2);
    report_write_failure(path, cause);
    return;
  }
  synced_ = base::stored_file_stamp(path);
}

void Store::raise_and_persist_locked(const FileHold& held, std::uint64_t by) {
  revision_.fetch_add(by);
  persist_locked(held);
}

Item* Store::first_with_key_locked(const std::string& key) {
  for (auto& item : items_) {
    if (item.media_key == key) return &item;
  }
  return nullptr;
}

std::vector<Item> Store::all() const {
  std::lock_guard lock(items_mutex_);
  return items_;
}

StateCounts Store::counts_by_state() const {
  std::lock_guard lock(items_mutex_);
  StateCounts c;
  c.items = items_.size();
  for (const auto& item : items_) {
    if (!item.is(ItemState::queued)) continue;
    ++c.queued;
    if (!item.dest_dir.empty()) ++c.ready_to_download;
  }
  return c;
}

Summary Store::summary() const {
  std::lock_guard lock(items_mutex_);
  Summary s;
  s.revision = revision_.load();
  s.total = items_.size();
  for (const auto& item : items_) {
    const std::uint64_t bytes = std::max(item.size_bytes, item.downloaded_bytes);
    switch (item.state.value_or(ItemState::pending)) {
      case ItemState::pending:
        ++s.pending;
        break;
      case ItemState::queued:
        ++s.queued;
        break;
      case ItemState::verified:
        ++s.verified;
        s.bytes_verified += bytes;
        break;
      case ItemState::failed:
        ++s.failed;
        break;
      case ItemState::deleted:
        ++s.deleted;
        s.bytes_deleted += bytes;
        break;
    }
  }
  return s;
}

}  // namespace rescue
