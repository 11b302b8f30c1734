#include "rescue/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_file.hpp"
#include "base/rename_no_replace.hpp"
#include "base/unique_fd.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "rescue/download_path.hpp"
#include "rescue/item_reader.hpp"
#include "rescue/numbering.hpp"

namespace rescue {

namespace {

enum class ReadOutcome { text, missing, unreadable };

ReadOutcome read_whole(const std::string& path, std::string& out) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadOutcome::unreadable;
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::unreadable;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return ReadOutcome::text;
}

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

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void report_write_failure(const std::string& path, const std::string& cause) {
  std::fprintf(stderr, "rescue: could not write %s: %s\n", base::lossy_utf8(path).c_str(), cause.c_str());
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
  if (path_ != path) keep_aside_.reset();
  path_ = std::move(path);
}

std::optional<std::string> Store::path() const {
  std::lock_guard lock(path_mutex_);
  return path_;
}

void Store::load() {
  std::string path;
  {
    std::lock_guard lock(path_mutex_);
    if (!path_) return;
    path = *path_;
  }
  std::string text;
  const auto outcome = read_whole(path, text);
  if (outcome == ReadOutcome::missing) return;
  const auto keep_unreadable = [&] {
    std::lock_guard lock(path_mutex_);
    if (path_ == path) keep_aside_ = path;
  };
  if (outcome == ReadOutcome::unreadable || !base::is_valid_utf8(text)) return keep_unreadable();
  auto loaded = read_items(text);
  if (!loaded) {
    std::fprintf(stderr, "rescue: could not parse %s: %s\n", base::lossy_utf8(path).c_str(), loaded.error().c_str());
    return keep_unreadable();
  }
  for (auto& item : *loaded) normalise(item);
  assign_seqs(*loaded);
  {
    std::lock_guard path_lock(path_mutex_);
    if (path_ == path) keep_aside_.reset();
  }
  std::lock_guard lock(items_mutex_);
  items_ = std::move(*loaded);
  persist_locked();
}

void Store::clear_file_errors() {
  std::lock_guard lock(items_mutex_);
  for (auto& item : items_) item.file_error.clear();
  persist_locked();
}

void Store::persist_locked() {
  std::lock_guard lock(path_mutex_);
  if (!path_) return;
  const std::string& path = *path_;
  if (const auto parent = base::parent_of(path); parent && !parent->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*parent, ec);
  }
  if (keep_aside_ == path) {
    // The file on disk could not be read: keep it under another name before a write
    // replaces it, so nothing the user had is lost.
    const std::string aside = path + ".unreadable-" + std::to_string(now_ms());
    const int err = base::rename_no_replace(path, aside);
    if (err != 0 && err != ENOENT) return report_write_failure(path, "could not keep the unreadable file aside: " +
                                                                          base::os_error_text(err));
    keep_aside_.reset();
  }
  const auto written = base::write_file_atomic(path, items_pretty_json(items_), base::FileMode::secret);
  if (!written) {
    std::string cause = written.error();
    if (cause.starts_with(path + ": ")) cause.erase(0, path.size() + 2);
    report_write_failure(path, cause);
  }
}

void Store::raise_and_persist_locked(std::uint64_t by) {
  revision_.fetch_add(by);
  persist_locked();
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
      case ItemState::pending: ++s.pending; break;
      case ItemState::queued: ++s.queued; break;
      case ItemState::verified:
        ++s.verified;
        s.bytes_verified += bytes;
        break;
      case ItemState::failed: ++s.failed; break;
      case ItemState::deleted:
        ++s.deleted;
        s.bytes_deleted += bytes;
        break;
    }
  }
  return s;
}

}  // namespace rescue
